-- An order's lines by their order: the point-of-sale dashboard counts the
-- lines of each of the day's orders, and every read of one order lists its
-- lines.
CREATE INDEX sales_order_items_sales_order_idx ON sales_order_items (sales_order_id);
