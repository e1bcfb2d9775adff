-- Loyalty points already credited for the order, so the start-up replay
-- credits each order once.
ALTER TABLE sales_orders ADD COLUMN points_accrued boolean NOT NULL DEFAULT false;
CREATE INDEX idx_sales_orders_points_accrued ON sales_orders (status, points_accrued)
  WHERE points_accrued = false;
-- The buyer's own order list and counts.
CREATE INDEX idx_sales_orders_customer_type_id ON sales_orders (customer_id, order_type, id DESC);
