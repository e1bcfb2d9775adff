-- The chart of accounts. A code that already exists keeps its own row.
CREATE TABLE accounts (
  id         bigserial    PRIMARY KEY,
  code       varchar(20)  NOT NULL UNIQUE,
  name       varchar(150) NOT NULL,
  type       text         NOT NULL
             CONSTRAINT accounts_type_check
             CHECK (type IN ('asset', 'liability', 'equity', 'revenue', 'expense')),
  is_active  boolean      NOT NULL DEFAULT true,
  created_at timestamptz  NOT NULL DEFAULT now(),
  updated_at timestamptz  NOT NULL DEFAULT now()
);

INSERT INTO accounts (code, name, type) VALUES
  ('1010', 'Kas Utama', 'asset'),
  ('1020', 'Kas Kecil', 'asset'),
  ('1100', 'Bank BCA', 'asset'),
  ('1110', 'Bank Mandiri', 'asset'),
  ('4000', 'Pendapatan Penjualan', 'revenue'),
  ('4100', 'Pendapatan Lain-lain', 'revenue'),
  ('5000', 'Beban Operasional', 'expense'),
  ('5100', 'Beban Gaji', 'expense'),
  ('5200', 'Beban Listrik & Air', 'expense'),
  ('6000', 'Aset Kendaraan', 'asset'),
  ('3000', 'Modal Pemilik', 'equity'),
  ('2000', 'Hutang Bank', 'liability')
ON CONFLICT (code) DO NOTHING;
