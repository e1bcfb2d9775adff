-- Purchase orders and their lines. An order asks one supplier for goods into
-- one warehouse; the print-stamp columns come with 000150.
CREATE TABLE purchase_orders (
  id               bigserial     PRIMARY KEY,
  po_number        varchar(50)   NOT NULL CONSTRAINT purchase_orders_po_number_key UNIQUE,
  supplier_id      bigint        NOT NULL REFERENCES suppliers (id),
  warehouse_id     bigint        NOT NULL REFERENCES warehouses (id),
  created_by       bigint        REFERENCES users (id),
  order_date       date          NOT NULL,
  expected_date    date,
  due_date         date,
  status           text          NOT NULL DEFAULT 'draft'
                     CONSTRAINT purchase_orders_status_check
                     CHECK (status IN ('draft', 'approved', 'sent', 'partial', 'received',
                                       'paid', 'cancelled')),
  subtotal         numeric(15,2) NOT NULL DEFAULT 0,
  tax_amount       numeric(15,2) NOT NULL DEFAULT 0,
  discount_amount  numeric(15,2) NOT NULL DEFAULT 0,
  total_amount     numeric(15,2) NOT NULL DEFAULT 0,
  paid_amount      numeric(15,2) NOT NULL DEFAULT 0,
  -- The open supplier debt.
  remaining_amount numeric(15,2) NOT NULL DEFAULT 0,
  notes            text,
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now(),
  approved_by      bigint        REFERENCES users (id),
  approved_at      timestamptz
);
CREATE INDEX purchase_orders_supplier_status_idx ON purchase_orders (supplier_id, status);

-- A product may repeat within one order; lines go with their order.
CREATE TABLE purchase_order_items (
  id                bigserial     PRIMARY KEY,
  purchase_order_id bigint        NOT NULL REFERENCES purchase_orders (id) ON DELETE CASCADE,
  product_id        bigint        NOT NULL REFERENCES products (id),
  quantity          numeric(12,4) NOT NULL DEFAULT 0,
  received_quantity numeric(12,4) NOT NULL DEFAULT 0,
  unit_price        numeric(15,2) NOT NULL DEFAULT 0,
  discount          numeric(15,2) NOT NULL DEFAULT 0,
  subtotal          numeric(15,2) NOT NULL DEFAULT 0
);

-- Purchase vouchers (payment slips); the supplier, order, account and print
-- columns come with 000055.
CREATE TABLE vouchers (
  id             bigserial     PRIMARY KEY,
  voucher_number varchar(50)   NOT NULL CONSTRAINT vouchers_voucher_number_key UNIQUE,
  type           text          NOT NULL DEFAULT 'payment',
  description    text,
  voucher_date   date,
  amount         numeric(15,2) NOT NULL DEFAULT 0,
  status         text          NOT NULL DEFAULT 'available',
  created_by     bigint        REFERENCES users (id),
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now()
);

-- Goods receipts: one delivery against one order, into the order's warehouse.
-- Only "confirmed" is written; the rejected-quantity columns come with 000147.
CREATE TABLE goods_receipts (
  id                bigserial   PRIMARY KEY,
  gr_number         varchar(50) NOT NULL CONSTRAINT goods_receipts_gr_number_key UNIQUE,
  purchase_order_id bigint      NOT NULL REFERENCES purchase_orders (id),
  warehouse_id      bigint      NOT NULL REFERENCES warehouses (id),
  received_by       bigint      REFERENCES users (id),
  received_date     date        NOT NULL,
  notes             text,
  status            text        NOT NULL DEFAULT 'draft'
                      CONSTRAINT goods_receipts_status_check
                      CHECK (status IN ('draft', 'confirmed', 'cancelled')),
  created_at        timestamptz NOT NULL DEFAULT now(),
  updated_at        timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE goods_receipt_items (
  id                     bigserial     PRIMARY KEY,
  goods_receipt_id       bigint        NOT NULL REFERENCES goods_receipts (id) ON DELETE CASCADE,
  purchase_order_item_id bigint        REFERENCES purchase_order_items (id),
  product_id             bigint        NOT NULL REFERENCES products (id),
  quantity_ordered       numeric(12,4) NOT NULL DEFAULT 0,
  quantity_received      numeric(12,4) NOT NULL DEFAULT 0,
  batch_number           varchar(50),
  expired_date           date
);
