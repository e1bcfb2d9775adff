-- Approval: the supervisor the order is routed to, and who confirmed it.
ALTER TABLE sales_orders
  ADD COLUMN supervisor_id bigint      REFERENCES users (id),
  ADD COLUMN is_urgent     boolean     NOT NULL DEFAULT false,
  ADD COLUMN approved_by   bigint      REFERENCES users (id),
  ADD COLUMN approved_at   timestamptz;
CREATE INDEX idx_sales_orders_supervisor ON sales_orders (supervisor_id);
