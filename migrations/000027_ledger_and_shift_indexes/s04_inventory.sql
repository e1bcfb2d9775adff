-- The filtered ledger lists: by product and warehouse over time, and by time.
CREATE INDEX idx_stock_movements_product_warehouse_created
  ON stock_movements (product_id, warehouse_id, created_at DESC);
CREATE INDEX idx_stock_movements_created ON stock_movements (created_at DESC);
