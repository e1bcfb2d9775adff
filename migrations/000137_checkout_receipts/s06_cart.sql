-- Durable answers of cart checkouts by the buyer's request key, written in the
-- order's own transaction so that a replay finds the order it created.
CREATE TABLE checkout_receipts (
  user_id         bigint       NOT NULL REFERENCES users (id),
  idempotency_key varchar(255) NOT NULL,
  fingerprint     char(64)     NOT NULL,
  sales_order_id  bigint       NOT NULL REFERENCES sales_orders (id)
                    CONSTRAINT checkout_receipts_sales_order_id_key UNIQUE,
  response        jsonb        NOT NULL,
  created_at      timestamptz  NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, idempotency_key)
);
