-- The galon depot's sales and loans: one row per refill, gallon sale or loan,
-- priced by the server and changing status once from pending.
CREATE TABLE galon_transactions (
  id                 bigserial     PRIMARY KEY,
  transaction_number text          NOT NULL UNIQUE,
  customer_id        bigint        NOT NULL REFERENCES customers (id),
  type               text          NOT NULL
                     CHECK (type IN ('refill', 'buy_galon', 'buy_galon_plus_contents', 'borrow_galon')),
  fulfillment_mode   text          NOT NULL CHECK (fulfillment_mode IN ('pickup', 'delivery')),
  product_id         bigint        REFERENCES products (id),
  quantity           numeric(12,2) NOT NULL CHECK (quantity > 0),
  unit_price         numeric(12,2) NOT NULL DEFAULT 0,
  deposit_amount     numeric(12,2) NOT NULL DEFAULT 0,
  status             text          NOT NULL DEFAULT 'pending'
                     CHECK (status IN ('pending', 'completed', 'cancelled')),
  notes              text,
  created_by         bigint        REFERENCES users (id) ON DELETE SET NULL,
  created_at         timestamptz   NOT NULL DEFAULT now(),
  updated_at         timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_galon_transactions_customer ON galon_transactions (customer_id);
CREATE INDEX idx_galon_transactions_status ON galon_transactions (status);
