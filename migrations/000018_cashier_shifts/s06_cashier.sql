-- Cashier shifts: one cashier working a till with a counted float. Rows are
-- never deleted; a shift is opened, bound and closed once.
CREATE TABLE cashier_shifts (
  id           bigserial     PRIMARY KEY,
  shift_number text          NOT NULL CONSTRAINT cashier_shifts_shift_number_key UNIQUE,
  cashier_id   bigint        NOT NULL REFERENCES users (id),
  status       text          NOT NULL DEFAULT 'open'
                 CONSTRAINT cashier_shifts_status_check CHECK (status IN ('open', 'closed')),
  opened_at    timestamptz   NOT NULL DEFAULT now(),
  opening_cash numeric(15,2) NOT NULL DEFAULT 0
                 CONSTRAINT cashier_shifts_opening_cash_check CHECK (opening_cash >= 0),
  closed_at    timestamptz,
  actual_cash  numeric(15,2),
  variance     numeric(15,2),
  notes        text,
  created_at   timestamptz   NOT NULL DEFAULT now(),
  updated_at   timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_cashier_shifts_cashier ON cashier_shifts (cashier_id);
CREATE INDEX idx_cashier_shifts_status ON cashier_shifts (status);

-- Cash put into or taken out of the till for reasons other than sales.
CREATE TABLE cashier_drawer_entries (
  id         bigserial     PRIMARY KEY,
  shift_id   bigint        NOT NULL REFERENCES cashier_shifts (id),
  type       text          NOT NULL
               CONSTRAINT cashier_drawer_entries_type_check CHECK (type IN ('cash_in', 'cash_out')),
  amount     numeric(15,2) NOT NULL
               CONSTRAINT cashier_drawer_entries_amount_check CHECK (amount > 0),
  notes      text,
  created_by bigint        REFERENCES users (id),
  created_at timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_cashier_drawer_entries_shift ON cashier_drawer_entries (shift_id);

-- The till shift that rang up a point-of-sale order.
ALTER TABLE sales_orders ADD COLUMN shift_id bigint REFERENCES cashier_shifts (id);
CREATE INDEX idx_sales_orders_shift ON sales_orders (shift_id);
