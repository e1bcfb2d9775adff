-- The warehouse deposit that carries a payment; null until it is deposited.
-- Its reference to warehouse_deposits is added by the fragment that creates
-- that table.
ALTER TABLE payments ADD COLUMN deposit_id bigint;
CREATE INDEX idx_payments_deposit ON payments (deposit_id);
