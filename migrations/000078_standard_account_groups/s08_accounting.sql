INSERT INTO accounts (code, name, type, normal_balance) VALUES
  ('110601', 'Perlengkapan Kantor', 'asset', 'debit'),
  ('120201', 'Tanah dan Bangunan', 'asset', 'debit'),
  ('210201', 'Hutang Pajak', 'liability', 'credit'),
  ('210301', 'Hutang Bank', 'liability', 'credit'),
  ('3100.01', 'Laba Ditahan', 'equity', 'credit'),
  ('4100.01', 'Pendapatan Bunga Bank', 'revenue', 'credit'),
  ('5000.06', 'Beban Perawatan Inventaris', 'expense', 'debit')
ON CONFLICT (code) DO NOTHING;
