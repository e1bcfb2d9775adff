-- Durable receipts of replay-safe stock operations (stock-in, stock-out, goods
-- receipts), written in the same transaction as the stock change. Only new
-- requests create receipts; no stock history or balances are reconstructed.
CREATE TABLE stock_operation_receipts (
  user_id         bigint       NOT NULL REFERENCES users (id),
  operation       text         NOT NULL,
  idempotency_key varchar(255) NOT NULL,
  fingerprint     char(64)     NOT NULL,
  response        jsonb        NOT NULL,
  created_at      timestamptz  NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, operation, idempotency_key)
);
