-- The physical cash and bank accounts money moves through. Names compare
-- exactly (no trimming, no case folding); rows are never changed once made.
CREATE TABLE cash_accounts (
  id                  bigserial    PRIMARY KEY,
  name                varchar(100) NOT NULL CONSTRAINT cash_accounts_name_key UNIQUE,
  account_type        text         NOT NULL
                        CONSTRAINT cash_accounts_account_type_check
                        CHECK (account_type IN ('cash', 'bank')),
  bank_name           varchar(100),
  bank_account_number varchar(50),
  is_active           boolean      NOT NULL DEFAULT true,
  created_by          bigint       REFERENCES users (id),
  created_at          timestamptz  NOT NULL DEFAULT now(),
  updated_at          timestamptz  NOT NULL DEFAULT now()
);

INSERT INTO cash_accounts (name, account_type, bank_name, bank_account_number) VALUES
  ('Kas Utama', 'cash', NULL, NULL),
  ('Kas Kecil', 'cash', NULL, NULL),
  ('Bank BCA', 'bank', 'BCA', '0000000000'),
  ('Bank Mandiri', 'bank', 'Mandiri', '0000000001')
ON CONFLICT (name) DO NOTHING;
