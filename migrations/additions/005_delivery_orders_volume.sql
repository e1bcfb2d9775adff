-- The delivery-order list at volume. Its number search compares the folded
-- number with the folded pattern, which is what ILIKE does in a UTF-8
-- database; keeping the folded number saves folding every row at each count.
ALTER TABLE delivery_orders
  ADD COLUMN IF NOT EXISTS do_number_folded text GENERATED ALWAYS AS (lower(do_number)) STORED;
-- A page of newest first within a status, a customer or a date, and the date
-- and status sorts, read in index order instead of sorting every row.
CREATE INDEX IF NOT EXISTS delivery_orders_status_id_idx ON delivery_orders (status, id);
CREATE INDEX IF NOT EXISTS delivery_orders_customer_id_idx ON delivery_orders (customer_id, id);
CREATE INDEX IF NOT EXISTS delivery_orders_do_date_id_idx ON delivery_orders (do_date, id);
-- The newest event of a shipment (event time, then id) as the first entry of
-- its index range, for the latest position and each row of the map; it takes
-- the place of the index on shipment and event time alone.
DROP INDEX IF EXISTS shipment_tracking_events_shipment_idx;
CREATE INDEX IF NOT EXISTS shipment_tracking_events_shipment_newest_idx
  ON shipment_tracking_events (shipment_id, event_time DESC, id DESC);
