-- The walk-in customer of the point of sale. A deleted or renamed one is
-- revived rather than duplicated; the code counter never draws CUS-000.
INSERT INTO customers (code, name, customer_type, credit_limit, payment_terms, is_active)
VALUES ('CUS-000', 'Pelanggan Umum', 'retail', 0, 0, true)
ON CONFLICT (code) DO UPDATE
  SET deleted_at = NULL, is_active = true, name = 'Pelanggan Umum';
