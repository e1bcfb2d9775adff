-- The buyer's photo of the received goods.
ALTER TABLE sales_orders ADD COLUMN received_proof_url text;
