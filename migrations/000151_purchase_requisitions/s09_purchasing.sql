-- Store requisitions: a store asks purchasing for goods; purchasing approves
-- one against the purchase order it raised for it, or rejects it. A review is
-- final, so a requisition only ever leaves pending once.
CREATE TABLE purchase_requisitions (
  id                 bigserial   PRIMARY KEY,
  requisition_number text        NOT NULL CONSTRAINT purchase_requisitions_number_key UNIQUE,
  store_id           bigint      NOT NULL REFERENCES stores (id),
  warehouse_id       bigint      REFERENCES warehouses (id),
  requested_by       bigint      NOT NULL REFERENCES users (id),
  status             text        NOT NULL DEFAULT 'pending'
                       CONSTRAINT purchase_requisitions_status_check
                       CHECK (status IN ('pending', 'reviewed', 'rejected')),
  po_id              bigint      REFERENCES purchase_orders (id),
  reviewed_by        bigint      REFERENCES users (id),
  reviewed_at        timestamptz,
  review_note        text,
  created_at         timestamptz NOT NULL DEFAULT now(),
  updated_at         timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_purchase_requisitions_status
  ON purchase_requisitions (status, created_at DESC);
CREATE INDEX idx_purchase_requisitions_store ON purchase_requisitions (store_id);

-- A snapshot of what was asked for; prices are the purchase order's business.
CREATE TABLE purchase_requisition_items (
  id             bigserial     PRIMARY KEY,
  requisition_id bigint        NOT NULL REFERENCES purchase_requisitions (id) ON DELETE CASCADE,
  product_id     bigint        NOT NULL REFERENCES products (id),
  quantity       numeric(15,4) NOT NULL
                   CONSTRAINT purchase_requisition_items_qty_check CHECK (quantity > 0),
  note           text
);
CREATE INDEX idx_purchase_requisition_items_req ON purchase_requisition_items (requisition_id);
