-- An order's lines by their order: the point-of-sale dashboard counts the
-- lines of each of the day's orders, and every read of one order lists its
-- lines.
CREATE INDEX IF NOT EXISTS sales_order_items_sales_order_idx ON sales_order_items (sales_order_id);

-- The dashboards' newest rows: the ten latest activity-log rows, the latest
-- orders (recent, active and till orders) and the latest customers are read
-- from the top of these instead of sorting the whole table; the customers'
-- one also serves the month's new-customer counts.
CREATE INDEX IF NOT EXISTS activity_logs_created_idx ON activity_logs (created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS sales_orders_created_idx ON sales_orders (created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS customers_created_idx ON customers (created_at DESC, id DESC);
