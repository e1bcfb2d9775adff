-- The print-once stamp: the latest print's time and user and the number of
-- stamped prints. Existing orders count as never printed.
ALTER TABLE purchase_orders
  ADD COLUMN printed_at  timestamptz,
  ADD COLUMN printed_by  bigint REFERENCES users (id),
  ADD COLUMN print_count integer NOT NULL DEFAULT 0;
