-- Delivery orders: the warehouse's instruction to send the goods of one
-- sales order. An order may have several over time but at most one open one;
-- no key enforces that, creation does.
CREATE TABLE delivery_orders (
  id                 bigserial     PRIMARY KEY,
  do_number          text          NOT NULL CONSTRAINT delivery_orders_do_number_key UNIQUE,
  sales_order_id     bigint        NOT NULL REFERENCES sales_orders (id),
  customer_id        bigint        NOT NULL REFERENCES customers (id),
  warehouse_id       bigint        NOT NULL REFERENCES warehouses (id),
  do_date            date          NOT NULL,
  priority           text          NOT NULL DEFAULT 'normal'
                       CONSTRAINT delivery_orders_priority_check
                       CHECK (priority IN ('urgent', 'high', 'normal', 'low')),
  status             text          NOT NULL DEFAULT 'draft'
                       CONSTRAINT delivery_orders_status_check
                       CHECK (status IN ('draft', 'approved', 'partially_fulfilled', 'ready',
                                         'in_transit', 'delivered', 'completed', 'cancelled')),
  requested_quantity numeric(12,2) NOT NULL DEFAULT 0 CHECK (requested_quantity >= 0),
  shipped_quantity   numeric(12,2) NOT NULL DEFAULT 0 CHECK (shipped_quantity >= 0),
  delivered_quantity numeric(12,2) NOT NULL DEFAULT 0 CHECK (delivered_quantity >= 0),
  remaining_quantity numeric(12,2) NOT NULL DEFAULT 0 CHECK (remaining_quantity >= 0),
  notes              text,
  created_by         bigint        REFERENCES users (id),
  created_at         timestamptz   NOT NULL DEFAULT now(),
  updated_at         timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX delivery_orders_sales_order_idx ON delivery_orders (sales_order_id);
CREATE INDEX delivery_orders_status_idx ON delivery_orders (status);

-- One line per product; quantities in the unit the order line was sold in.
CREATE TABLE delivery_order_items (
  id                 bigserial     PRIMARY KEY,
  delivery_order_id  bigint        NOT NULL REFERENCES delivery_orders (id) ON DELETE CASCADE,
  product_id         bigint        NOT NULL REFERENCES products (id),
  requested_quantity numeric(12,2) NOT NULL CHECK (requested_quantity > 0),
  shipped_quantity   numeric(12,2) NOT NULL DEFAULT 0 CHECK (shipped_quantity >= 0),
  delivered_quantity numeric(12,2) NOT NULL DEFAULT 0 CHECK (delivered_quantity >= 0),
  remaining_quantity numeric(12,2) NOT NULL CHECK (remaining_quantity >= 0),
  CONSTRAINT delivery_order_items_order_product_key UNIQUE (delivery_order_id, product_id)
);
CREATE INDEX delivery_order_items_order_idx ON delivery_order_items (delivery_order_id);

-- Append-only log of delivery order status changes.
CREATE TABLE delivery_status_history (
  id                bigserial   PRIMARY KEY,
  delivery_order_id bigint      NOT NULL REFERENCES delivery_orders (id),
  from_status       text        NOT NULL
                      CONSTRAINT delivery_status_history_from_status_check
                      CHECK (from_status IN ('draft', 'approved', 'partially_fulfilled', 'ready',
                                             'in_transit', 'delivered', 'completed', 'cancelled')),
  to_status         text        NOT NULL
                      CONSTRAINT delivery_status_history_to_status_check
                      CHECK (to_status IN ('draft', 'approved', 'partially_fulfilled', 'ready',
                                           'in_transit', 'delivered', 'completed', 'cancelled')),
  reason            text        NOT NULL DEFAULT '',
  reference_type    text,
  reference_id      bigint,
  changed_by        bigint      REFERENCES users (id),
  created_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX delivery_status_history_order_idx
  ON delivery_status_history (delivery_order_id, id DESC);
CREATE INDEX delivery_status_history_reference_idx
  ON delivery_status_history (reference_type, reference_id, id DESC);

-- One consignment loaded against a delivery order. Tracking number and
-- barcode stay nullable for rows older than tracking; new shipments carry both.
CREATE TABLE shipments (
  id                bigserial   PRIMARY KEY,
  shipment_number   text        NOT NULL CONSTRAINT shipments_shipment_number_key UNIQUE,
  delivery_order_id bigint      NOT NULL REFERENCES delivery_orders (id),
  status            text        NOT NULL DEFAULT 'pending'
                      CONSTRAINT shipments_status_check
                      CHECK (status IN ('pending', 'in_transit', 'delivered', 'failed', 'cancelled')),
  ship_date         date        NOT NULL,
  notes             text,
  created_by        bigint      REFERENCES users (id),
  created_at        timestamptz NOT NULL DEFAULT now(),
  updated_at        timestamptz NOT NULL DEFAULT now(),
  tracking_number   text,
  barcode           text
);
CREATE UNIQUE INDEX shipments_tracking_number_idx ON shipments (tracking_number);
CREATE UNIQUE INDEX shipments_barcode_idx ON shipments (barcode);
CREATE INDEX shipments_delivery_order_idx ON shipments (delivery_order_id);
CREATE INDEX shipments_status_idx ON shipments (status);
