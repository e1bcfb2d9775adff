-- The gateway's transaction and expiry of a QRIS charge, so that an
-- interrupted charge can be shown again.
ALTER TABLE invoices
  ADD COLUMN gateway_transaction_id text,
  ADD COLUMN gateway_expires_at     timestamptz;
CREATE INDEX invoices_gateway_transaction_idx ON invoices (gateway_transaction_id)
  WHERE gateway_transaction_id IS NOT NULL;
