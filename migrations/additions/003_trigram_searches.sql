-- Trigram indexes answer the lists' substring searches (ILIKE '%text%')
-- without reading every row; pg_trgm is a trusted extension, so the owner of
-- the database may create it.
CREATE EXTENSION IF NOT EXISTS pg_trgm;
-- Customer names, as the sales-order list's search matches them.
CREATE INDEX IF NOT EXISTS customers_name_trgm_idx ON customers USING gin (name gin_trgm_ops);
-- The order number and the shipping address, as the sales-order list's search
-- matches them over every customer.
CREATE INDEX IF NOT EXISTS sales_orders_so_number_trgm_idx ON sales_orders USING gin (so_number gin_trgm_ops);
CREATE INDEX IF NOT EXISTS sales_orders_shipping_address_trgm_idx
  ON sales_orders USING gin (shipping_address gin_trgm_ops);
