-- One payment per gateway transaction: a second settlement of the same
-- transaction fails with a unique violation instead of booking twice.
CREATE UNIQUE INDEX payments_gateway_txn_unique_idx ON payments (gateway, gateway_txn_id)
  WHERE gateway <> '' AND gateway_txn_id IS NOT NULL AND gateway_txn_id <> '';
