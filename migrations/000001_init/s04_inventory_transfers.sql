-- Transfers between warehouses as the first schema had them: a header and one
-- line per product. The lifecycle (transit, damage, loss, voucher, event
-- trail) is added by 000138.
CREATE TABLE stock_transfers (
  id                bigserial   PRIMARY KEY,
  transfer_number   varchar(50) NOT NULL CONSTRAINT stock_transfers_transfer_number_key UNIQUE,
  from_warehouse_id bigint      NOT NULL REFERENCES warehouses (id),
  to_warehouse_id   bigint      NOT NULL REFERENCES warehouses (id),
  transfer_date     date        NOT NULL,
  status            text        NOT NULL DEFAULT 'draft'
    CONSTRAINT stock_transfers_status_check
    CHECK (status IN ('draft', 'approved', 'completed', 'cancelled')),
  notes             text,
  created_by        bigint      REFERENCES users (id),
  approved_by       bigint      REFERENCES users (id),
  created_at        timestamptz NOT NULL DEFAULT now(),
  updated_at        timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE stock_transfer_items (
  id                 bigserial     PRIMARY KEY,
  stock_transfer_id  bigint        NOT NULL REFERENCES stock_transfers (id) ON DELETE CASCADE,
  product_id         bigint        NOT NULL REFERENCES products (id),
  quantity_requested numeric(12,4) NOT NULL DEFAULT 0,
  quantity_sent      numeric(12,4) NOT NULL DEFAULT 0,
  quantity_received  numeric(12,4) NOT NULL DEFAULT 0
);
