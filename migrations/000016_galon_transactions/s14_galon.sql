-- The galon depot's sales and loans, in the least form the payment lists
-- read (number, customer); the depot completes the table in place.
CREATE TABLE galon_transactions (
  id                 bigserial   PRIMARY KEY,
  transaction_number text        NOT NULL UNIQUE,
  customer_id        bigint      NOT NULL REFERENCES customers (id),
  created_at         timestamptz NOT NULL DEFAULT now(),
  updated_at         timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_galon_transactions_customer ON galon_transactions (customer_id);
