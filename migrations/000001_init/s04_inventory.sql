-- Stock-keeping locations. Every table that names a warehouse references it
-- without a delete action, so a warehouse in use cannot be deleted. The
-- reference to employees (manager_id) is added by the human-resources fragment.
CREATE TABLE warehouses (
  id         bigserial    PRIMARY KEY,
  code       varchar(20)  NOT NULL CONSTRAINT warehouses_code_key UNIQUE,
  name       varchar(255) NOT NULL,
  address    text,
  city       varchar(100),
  phone      varchar(20),
  manager_id bigint,
  is_active  boolean      NOT NULL DEFAULT true,
  created_at timestamptz  NOT NULL DEFAULT now(),
  updated_at timestamptz  NOT NULL DEFAULT now()
);

-- One stock row per product and warehouse, created on the first change that
-- needs it and never deleted. Available = quantity - reserved_quantity.
CREATE TABLE stocks (
  id                bigserial     PRIMARY KEY,
  product_id        bigint        NOT NULL REFERENCES products (id),
  warehouse_id      bigint        NOT NULL REFERENCES warehouses (id),
  quantity          numeric(12,4) NOT NULL DEFAULT 0,
  reserved_quantity numeric(12,4) NOT NULL DEFAULT 0,
  last_updated_at   timestamptz,
  created_at        timestamptz   NOT NULL DEFAULT now(),
  updated_at        timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT check_stocks_pk UNIQUE (product_id, warehouse_id)
);

-- The stock ledger: one row per change of a stock quantity, only ever
-- inserted. quantity is the size of the change without sign; in or out is read
-- from quantity_before and quantity_after.
CREATE TABLE stock_movements (
  id              bigserial     PRIMARY KEY,
  movement_number varchar(50)   NOT NULL UNIQUE,
  product_id      bigint        NOT NULL REFERENCES products (id),
  warehouse_id    bigint        NOT NULL REFERENCES warehouses (id),
  movement_type   text          NOT NULL CHECK (movement_type IN
                    ('stock_in', 'stock_out', 'transfer_in', 'transfer_out', 'adjustment', 'opname')),
  quantity        numeric(12,4) NOT NULL DEFAULT 0,
  quantity_before numeric(12,4) NOT NULL DEFAULT 0,
  quantity_after  numeric(12,4) NOT NULL DEFAULT 0,
  reference_type  text,
  reference_id    bigint,
  notes           text,
  created_by      bigint        REFERENCES users (id),
  created_at      timestamptz   NOT NULL DEFAULT now(),
  updated_at      timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX stock_movements_reference_idx ON stock_movements (reference_type, reference_id);

-- Stock counts. A sheet in progress freezes its warehouse: the stock writer
-- then accepts only the sheet's own adjustments.
CREATE TABLE stock_opnames (
  id            bigserial   PRIMARY KEY,
  opname_number varchar(50) NOT NULL UNIQUE,
  warehouse_id  bigint      NOT NULL REFERENCES warehouses (id),
  opname_date   date        NOT NULL,
  status        text        NOT NULL DEFAULT 'draft'
                  CHECK (status IN ('draft', 'in_progress', 'completed', 'cancelled')),
  notes         text,
  created_by    bigint      REFERENCES users (id),
  approved_by   bigint      REFERENCES users (id),
  created_at    timestamptz NOT NULL DEFAULT now(),
  updated_at    timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE stock_opname_items (
  id                bigserial     PRIMARY KEY,
  stock_opname_id   bigint        NOT NULL REFERENCES stock_opnames (id) ON DELETE CASCADE,
  product_id        bigint        NOT NULL REFERENCES products (id),
  system_quantity   numeric(12,4) NOT NULL DEFAULT 0,
  physical_quantity numeric(12,2),
  difference        numeric(12,4) GENERATED ALWAYS AS (COALESCE(physical_quantity, 0) - system_quantity) STORED,
  notes             text
);
