-- Accounts of the goods-receipt accrual.
INSERT INTO accounts (code, name, type, normal_balance) VALUES
  ('500.03', 'PEMBELIAN BAHAN PEMBANTU AIR', 'expense', 'debit'),
  ('211.03', 'HUTANG YG BELUM DITAGIH', 'liability', 'credit')
ON CONFLICT (code) DO NOTHING;
