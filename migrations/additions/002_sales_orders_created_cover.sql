-- A month's orders by creation time with what the accounting period's
-- summary counts and sums, read from the index alone.
CREATE INDEX IF NOT EXISTS sales_orders_created_cover_idx ON sales_orders (created_at)
  INCLUDE (status, total_amount);
