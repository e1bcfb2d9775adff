-- The lines of a shipment: at most one per delivery-order line. Quantities
-- keep two places, like the delivery-order lines they are taken from.
CREATE TABLE shipment_items (
  id                     bigserial     PRIMARY KEY,
  shipment_id            bigint        NOT NULL REFERENCES shipments (id) ON DELETE CASCADE,
  delivery_order_item_id bigint        NOT NULL REFERENCES delivery_order_items (id),
  product_id             bigint        NOT NULL REFERENCES products (id),
  shipped_quantity       numeric(12,2) NOT NULL CHECK (shipped_quantity > 0),
  delivered_quantity     numeric(12,2) NOT NULL DEFAULT 0 CHECK (delivered_quantity >= 0),
  CONSTRAINT shipment_items_shipment_line_key UNIQUE (shipment_id, delivery_order_item_id)
);
CREATE INDEX shipment_items_shipment_idx ON shipment_items (shipment_id);
