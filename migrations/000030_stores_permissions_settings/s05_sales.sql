-- The outlet of an order; none for storefront orders. Deleting a store
-- leaves its orders unbound.
ALTER TABLE sales_orders
  ADD COLUMN store_id bigint REFERENCES stores (id) ON DELETE SET NULL;
CREATE INDEX idx_sales_orders_store ON sales_orders (store_id);
