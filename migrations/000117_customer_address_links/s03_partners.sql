-- The buyer's chosen billing and shipping addresses; deleting an address
-- clears the pointer to it.
ALTER TABLE customers
  ADD COLUMN website             text,
  ADD COLUMN billing_address_id  bigint REFERENCES buyer_addresses (id) ON DELETE SET NULL,
  ADD COLUMN shipping_address_id bigint REFERENCES buyer_addresses (id) ON DELETE SET NULL;
-- The unique partial index of this name already covers user_id.
CREATE INDEX IF NOT EXISTS idx_customers_user_id ON customers (user_id);
