-- The depot's QRIS receipts land on an account of their own; the seeded chart
-- had none. Nothing changes where the code already exists.
INSERT INTO accounts (code, name, type, normal_balance, is_postable, is_active)
VALUES ('1000.02.01', 'Kas QRIS', 'asset', 'debit', true, true)
ON CONFLICT (code) DO NOTHING;
