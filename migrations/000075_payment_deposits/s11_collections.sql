-- Warehouse deposits: the hand-over of collected cash and giro payments at a
-- warehouse. Created pending, received once; never edited or deleted. The
-- shift and drawer columns stay null.
CREATE TABLE warehouse_deposits (
  id              bigserial     PRIMARY KEY,
  deposit_number  varchar(64)   NOT NULL CONSTRAINT warehouse_deposits_deposit_number_key UNIQUE,
  warehouse_id    bigint        NOT NULL REFERENCES warehouses (id),
  driver_name     varchar(255)  NOT NULL,
  amount          numeric(15,2) NOT NULL CONSTRAINT warehouse_deposits_amount_check CHECK (amount > 0),
  deposit_date    date          NOT NULL DEFAULT CURRENT_DATE,
  notes           text          NOT NULL DEFAULT '',
  status          varchar(32)   NOT NULL DEFAULT 'pending'
                    CONSTRAINT warehouse_deposits_status_check
                    CHECK (status IN ('pending', 'received', 'cancelled')),
  shift_id        bigint        REFERENCES cashier_shifts (id),
  drawer_entry_id bigint        REFERENCES cashier_drawer_entries (id),
  created_by      bigint        REFERENCES users (id),
  received_by     bigint        REFERENCES users (id),
  received_at     timestamptz,
  created_at      timestamptz   NOT NULL DEFAULT now(),
  updated_at      timestamptz   NOT NULL DEFAULT now(),
  driver_id       bigint        REFERENCES users (id)
);
CREATE INDEX idx_warehouse_deposits_warehouse ON warehouse_deposits (warehouse_id);
CREATE INDEX idx_warehouse_deposits_status ON warehouse_deposits (status);
CREATE INDEX idx_warehouse_deposits_date ON warehouse_deposits (deposit_date);
CREATE INDEX idx_warehouse_deposits_driver_date ON warehouse_deposits (driver_id, deposit_date);

-- A payment belongs to at most one deposit.
ALTER TABLE payments ADD CONSTRAINT payments_deposit_id_fkey
  FOREIGN KEY (deposit_id) REFERENCES warehouse_deposits (id);
