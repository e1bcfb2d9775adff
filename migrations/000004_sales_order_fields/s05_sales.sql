-- The order list filters by status and type and sorts by date.
CREATE INDEX idx_sales_orders_status ON sales_orders (status);
CREATE INDEX idx_sales_orders_order_type ON sales_orders (order_type);
CREATE INDEX idx_sales_orders_order_date ON sales_orders (order_date DESC);
