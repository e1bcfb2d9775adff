-- The gateway order id under which an invoice was last offered to the
-- payment gateway; notifications find the invoice by it.
ALTER TABLE invoices ADD COLUMN snap_order_ref text CONSTRAINT invoices_snap_order_ref_key UNIQUE;

-- Payments booked from a gateway settlement carry the provider and its
-- transaction; every other payment keeps an empty provider.
ALTER TABLE payments
  ADD COLUMN gateway        text NOT NULL DEFAULT '',
  ADD COLUMN gateway_txn_id text,
  ADD COLUMN gateway_status text;
CREATE INDEX payments_gateway_txn_idx ON payments (gateway, gateway_txn_id);
