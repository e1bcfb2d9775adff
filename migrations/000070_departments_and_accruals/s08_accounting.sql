INSERT INTO accounting_departments (code, name) VALUES
  ('PABRIK', 'Pabrik / Plant Operasional'),
  ('DEPO', 'Depo / Cabang Distribusi')
ON CONFLICT (code) DO NOTHING;

-- Repeated for databases that missed the earlier version's rows.
INSERT INTO accounts (code, name, type, normal_balance) VALUES
  ('500.03', 'PEMBELIAN BAHAN PEMBANTU AIR', 'expense', 'debit'),
  ('211.03', 'HUTANG YG BELUM DITAGIH', 'liability', 'credit')
ON CONFLICT (code) DO NOTHING;
