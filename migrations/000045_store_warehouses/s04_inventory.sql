-- The warehouse that holds a store's stock; it cannot be deleted while a
-- store names it.
ALTER TABLE stores
  ADD CONSTRAINT stores_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES warehouses (id);
