-- Account hierarchy and posting columns, the operational accounts, the cost
-- centres and the two journal tables.
ALTER TABLE accounts
  ADD COLUMN parent_id      bigint  REFERENCES accounts (id),
  ADD COLUMN normal_balance text    NOT NULL DEFAULT 'debit'
             CONSTRAINT accounts_normal_balance_check CHECK (normal_balance IN ('debit', 'credit')),
  ADD COLUMN is_postable    boolean NOT NULL DEFAULT true,
  ADD COLUMN is_placeholder boolean NOT NULL DEFAULT false;

UPDATE accounts SET normal_balance = 'credit' WHERE type IN ('liability', 'equity', 'revenue');

INSERT INTO accounts (code, name, type, normal_balance) VALUES
  ('1000.01.01', 'Kas Tunai Toko', 'asset', 'debit'),
  ('1000.01.02', 'Kas Kecil Operasional', 'asset', 'debit'),
  ('1000.03.01', 'Bank BCA Rekening Perusahaan', 'asset', 'debit'),
  ('1000.03.02', 'Bank Mandiri', 'asset', 'debit'),
  ('110302', 'Piutang Dagang B2B', 'asset', 'debit'),
  ('110401', 'Persediaan Barang Dagang', 'asset', 'debit'),
  ('110501', 'Uang Muka Pembelian', 'asset', 'debit'),
  ('120101', 'Aset Tetap Peralatan & Mesin', 'asset', 'debit'),
  -- accumulated depreciation grows on the credit side
  ('120102', 'Akumulasi Penyusutan Aset', 'asset', 'credit'),
  ('2000.02', 'Uang Muka Penjualan / Deposit Customer', 'liability', 'credit'),
  ('210102', 'Hutang Dagang Supplier', 'liability', 'credit'),
  ('3000.01', 'Modal Pemilik', 'equity', 'credit'),
  ('4000.01', 'Pendapatan Penjualan Lumbira', 'revenue', 'credit'),
  ('4000.02', 'Pendapatan Depot Galon Air', 'revenue', 'credit'),
  ('5000.01', 'Beban Listrik & Air', 'expense', 'debit'),
  ('5000.02', 'Beban Gaji Karyawan', 'expense', 'debit'),
  ('5000.03', 'Beban ATK & Perlengkapan', 'expense', 'debit'),
  ('5000.04', 'Beban Operasional & Bensin', 'expense', 'debit'),
  ('5000.05', 'Beban Penyusutan Aset', 'expense', 'debit'),
  ('7100.99', 'Pendapatan Lain-lain', 'revenue', 'credit')
ON CONFLICT (code) DO NOTHING;

CREATE TABLE accounting_departments (
  id         bigserial    PRIMARY KEY,
  code       varchar(50)  NOT NULL UNIQUE,
  name       varchar(150) NOT NULL,
  is_active  boolean      NOT NULL DEFAULT true,
  created_at timestamptz  NOT NULL DEFAULT now(),
  updated_at timestamptz  NOT NULL DEFAULT now()
);

INSERT INTO accounting_departments (code, name) VALUES
  ('GUDANG TOKO', 'Gudang dan Toko'),
  ('DEPOT AIR', 'Depot Air Galon'),
  ('KANTOR PUSAT', 'Kantor Pusat')
ON CONFLICT (code) DO NOTHING;

CREATE TABLE journal_entries (
  id                bigserial     PRIMARY KEY,
  journal_number    varchar(50)   NOT NULL UNIQUE,
  journal_type      text          NOT NULL
                    CONSTRAINT journal_entries_journal_type_check
                    CHECK (journal_type IN ('general', 'cash_disbursement', 'cash_receipt',
                                            'bank_disbursement', 'bank_receipt',
                                            'customer_deposit_receipt', 'customer_deposit_usage')),
  entry_date        date          NOT NULL,
  reference         varchar(100),
  description       text,
  status            text          NOT NULL DEFAULT 'draft'
                    CONSTRAINT journal_entries_status_check
                    CHECK (status IN ('draft', 'posted', 'voided', 'reversed')),
  store_id          bigint        REFERENCES stores (id),
  total_debit       numeric(15,2) NOT NULL DEFAULT 0,
  total_credit      numeric(15,2) NOT NULL DEFAULT 0,
  created_by        bigint        REFERENCES users (id),
  posted_by         bigint        REFERENCES users (id),
  posted_at         timestamptz,
  reversed_at       timestamptz,
  reversal_of       bigint        REFERENCES journal_entries (id),
  reversal_entry_id bigint        REFERENCES journal_entries (id),
  source_type       varchar(50),
  source_id         bigint,
  created_at        timestamptz   NOT NULL DEFAULT now(),
  updated_at        timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_journal_entries_date ON journal_entries (entry_date);
CREATE INDEX idx_journal_entries_status ON journal_entries (status);
CREATE INDEX idx_journal_entries_type ON journal_entries (journal_type);
CREATE INDEX idx_journal_entries_store ON journal_entries (store_id);

CREATE TABLE journal_lines (
  id               bigserial     PRIMARY KEY,
  journal_entry_id bigint        NOT NULL REFERENCES journal_entries (id) ON DELETE CASCADE,
  account_id       bigint        NOT NULL REFERENCES accounts (id),
  department_id    bigint        REFERENCES accounting_departments (id),
  debit            numeric(15,2) NOT NULL DEFAULT 0 CONSTRAINT journal_lines_debit_check CHECK (debit >= 0),
  credit           numeric(15,2) NOT NULL DEFAULT 0 CONSTRAINT journal_lines_credit_check CHECK (credit >= 0),
  description      text
);
CREATE INDEX idx_journal_lines_entry ON journal_lines (journal_entry_id);
CREATE INDEX idx_journal_lines_account ON journal_lines (account_id);

-- Customer deposits (sales) and supplier advances (purchase) with their
-- movements. The remaining balance is never stored: amount - allocated - refunded.
CREATE TABLE advances (
  id               bigserial     PRIMARY KEY,
  advance_number   varchar(50)   NOT NULL UNIQUE,
  advance_type     text          NOT NULL
                   CONSTRAINT advances_advance_type_check CHECK (advance_type IN ('sales', 'purchase')),
  customer_id      bigint        REFERENCES customers (id),
  supplier_id      bigint        REFERENCES suppliers (id),
  amount           numeric(15,2) NOT NULL CONSTRAINT advances_amount_check CHECK (amount > 0),
  allocated_amount numeric(15,2) NOT NULL DEFAULT 0,
  refunded_amount  numeric(15,2) NOT NULL DEFAULT 0,
  status           text          NOT NULL DEFAULT 'received'
                   CONSTRAINT advances_status_check
                   CHECK (status IN ('received', 'partially_allocated', 'allocated', 'refunded')),
  advance_date     date          NOT NULL,
  notes            text,
  journal_entry_id bigint        REFERENCES journal_entries (id),
  created_by       bigint        REFERENCES users (id),
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT advances_party_check CHECK (
    (advance_type = 'sales' AND customer_id IS NOT NULL AND supplier_id IS NULL)
    OR (advance_type = 'purchase' AND supplier_id IS NOT NULL AND customer_id IS NULL))
);
CREATE INDEX idx_advances_type ON advances (advance_type);
CREATE INDEX idx_advances_customer ON advances (customer_id);
CREATE INDEX idx_advances_supplier ON advances (supplier_id);

CREATE TABLE advance_transactions (
  id                bigserial     PRIMARY KEY,
  advance_id        bigint        NOT NULL REFERENCES advances (id) ON DELETE CASCADE,
  txn_type          text          NOT NULL
                    CONSTRAINT advance_transactions_txn_type_check
                    CHECK (txn_type IN ('receipt', 'allocation', 'refund')),
  amount            numeric(15,2) NOT NULL CONSTRAINT advance_transactions_amount_check CHECK (amount > 0),
  reference         varchar(100),
  invoice_id        bigint,
  purchase_order_id bigint,
  journal_entry_id  bigint        REFERENCES journal_entries (id),
  notes             text,
  created_by        bigint        REFERENCES users (id),
  created_at        timestamptz   NOT NULL DEFAULT now()
);
CREATE INDEX idx_advance_txns_advance ON advance_transactions (advance_id);
