CREATE EXTENSION IF NOT EXISTS pg_trgm;
-- The order number and the shipping address, as the sales-order list's search
-- matches them over every customer.
CREATE INDEX sales_orders_so_number_trgm_idx ON sales_orders USING gin (so_number gin_trgm_ops);
CREATE INDEX sales_orders_shipping_address_trgm_idx
  ON sales_orders USING gin (shipping_address gin_trgm_ops);
