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

-- The cash-flow book: income and expense apart from invoices and payments.
-- Manual entries carry no reference; generated ones carry a reference kind
-- and id, keep their amount and reference and are corrected by one reversal.
-- The store link is added by 000104.
CREATE TABLE cashflows (
  id                      bigserial     PRIMARY KEY,
  transaction_number      varchar(50)   NOT NULL CONSTRAINT cashflows_transaction_number_key UNIQUE,
  type                    text          NOT NULL
                            CONSTRAINT cashflows_type_check CHECK (type IN ('income', 'expense')),
  category                text          NOT NULL
                            CONSTRAINT cashflows_category_check
                            CHECK (category IN ('sales', 'purchase', 'salary', 'operational',
                                                'asset', 'other')),
  transaction_date        date          NOT NULL,
  amount                  numeric(15,2) NOT NULL DEFAULT 0,
  description             text,
  reference_type          text,
  reference_id            bigint,
  created_by              bigint        REFERENCES users (id),
  created_at              timestamptz   NOT NULL DEFAULT now(),
  updated_at              timestamptz   NOT NULL DEFAULT now(),
  reversal_of             bigint        REFERENCES cashflows (id),
  account_id              bigint        REFERENCES cash_accounts (id),
  counterpart_account_id  bigint        REFERENCES accounts (id),
  flow_type               text
                            CONSTRAINT cashflows_flow_type_check
                            CHECK (flow_type IN ('operating', 'investing', 'financing')),
  payment_method          varchar(30),
  attachment_key          varchar(255),
  attachment_filename     varchar(255),
  attachment_content_type varchar(100),
  attachment_size         bigint,
  attachment_uploaded_by  bigint        REFERENCES users (id),
  attachment_uploaded_at  timestamptz
);
CREATE INDEX cashflows_type_date_idx ON cashflows (type, transaction_date);
CREATE INDEX cashflows_reversal_of_idx ON cashflows (reversal_of);
-- One reversal per entry, whatever the callers do.
CREATE UNIQUE INDEX cashflows_reversal_of_key ON cashflows (reversal_of)
  WHERE reversal_of IS NOT NULL;

-- Every writer is held here: no entry is written into or out of a locked
-- month, and a generated entry keeps its amount and reference and is never
-- deleted. The period rows are read with a share lock, so a write and the
-- close of its month never overlap. The periods table comes with 000126;
-- the function resolves it when it runs.
CREATE FUNCTION enforce_cashflow_contract() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  period_status text;
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    SELECT status INTO period_status FROM accounting_periods
     WHERE period_year = EXTRACT(YEAR FROM OLD.transaction_date)::int
       AND period_month = EXTRACT(MONTH FROM OLD.transaction_date)::int
     FOR SHARE;
    IF period_status = 'locked' THEN
      RAISE EXCEPTION 'accounting_period_locked';
    END IF;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    period_status := NULL;
    SELECT status INTO period_status FROM accounting_periods
     WHERE period_year = EXTRACT(YEAR FROM NEW.transaction_date)::int
       AND period_month = EXTRACT(MONTH FROM NEW.transaction_date)::int
     FOR SHARE;
    IF period_status = 'locked' THEN
      RAISE EXCEPTION 'accounting_period_locked';
    END IF;
  END IF;
  IF TG_OP IN ('UPDATE', 'DELETE')
     AND OLD.reference_type IS NOT NULL AND OLD.reference_id IS NOT NULL THEN
    IF TG_OP = 'DELETE'
       OR NEW.amount IS DISTINCT FROM OLD.amount
       OR NEW.reference_type IS DISTINCT FROM OLD.reference_type
       OR NEW.reference_id IS DISTINCT FROM OLD.reference_id THEN
      RAISE EXCEPTION 'generated_cashflow_immutable';
    END IF;
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END;
$$;

CREATE TRIGGER cashflows_contract_guard
  BEFORE INSERT OR UPDATE OR DELETE ON cashflows
  FOR EACH ROW EXECUTE FUNCTION enforce_cashflow_contract();
