-- Proof of delivery, written when a delivery is completed.
ALTER TABLE delivery_orders
  ADD COLUMN proof_photo_url text,
  ADD COLUMN recipient_name  text;
