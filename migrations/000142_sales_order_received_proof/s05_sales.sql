-- The buyer's photo of the received goods.
ALTER TABLE sales_orders ADD COLUMN IF NOT EXISTS received_proof_url text;
