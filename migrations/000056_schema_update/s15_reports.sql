-- The dashboards' newest rows: the ten latest activity-log rows, the latest
-- orders (recent, active and till orders) and the latest customers are read
-- from the top of these instead of sorting the whole table; the customers'
-- one also serves the month's new-customer counts.
CREATE INDEX activity_logs_created_idx ON activity_logs (created_at DESC, id DESC);
CREATE INDEX sales_orders_created_idx ON sales_orders (created_at DESC, id DESC);
CREATE INDEX customers_created_idx ON customers (created_at DESC, id DESC);
