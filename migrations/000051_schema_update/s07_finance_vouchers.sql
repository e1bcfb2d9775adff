-- Payment vouchers: one disbursement from one cash account, allocated over
-- lines booked against the chart of accounts. The lines only change with
-- their voucher.
CREATE TABLE payment_vouchers (
  id             bigserial     PRIMARY KEY,
  voucher_number varchar(50)   NOT NULL CONSTRAINT payment_vouchers_voucher_number_key UNIQUE,
  voucher_date   date          NOT NULL,
  account_id     bigint        NOT NULL REFERENCES cash_accounts (id),
  payee          varchar(200)  NOT NULL,
  payment_method varchar(30)   NOT NULL,
  reference      varchar(100),
  description    text,
  total_amount   numeric(15,2) NOT NULL DEFAULT 0,
  status         text          NOT NULL DEFAULT 'draft'
                   CONSTRAINT payment_vouchers_status_check
                   CHECK (status IN ('draft', 'posted', 'voided')),
  attachment_key varchar(255),
  created_by     bigint        REFERENCES users (id),
  approved_by    bigint        REFERENCES users (id),
  approved_at    timestamptz,
  created_at     timestamptz   NOT NULL DEFAULT now(),
  updated_at     timestamptz   NOT NULL DEFAULT now()
);

CREATE TABLE payment_voucher_lines (
  id          bigserial     PRIMARY KEY,
  voucher_id  bigint        NOT NULL REFERENCES payment_vouchers (id) ON DELETE CASCADE,
  account_id  bigint        NOT NULL REFERENCES accounts (id),
  description text,
  amount      numeric(15,2) NOT NULL CONSTRAINT payment_voucher_lines_amount_check CHECK (amount > 0),
  reference   varchar(100)
);
CREATE INDEX idx_pv_lines_voucher ON payment_voucher_lines (voucher_id);
