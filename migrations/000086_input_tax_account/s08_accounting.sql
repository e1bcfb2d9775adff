INSERT INTO accounts (code, name, type, normal_balance) VALUES
  ('110701', 'PPN Masukan', 'asset', 'debit')
ON CONFLICT (code) DO NOTHING;
