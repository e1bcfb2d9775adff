-- Monthly accounting periods and the trail of their closes and reopens. Rows of
-- accounting_periods come from outside the server; close and reopen update them.
CREATE TABLE accounting_periods (
  id             bigserial   PRIMARY KEY,
  period_year    smallint    NOT NULL,
  period_month   smallint    NOT NULL
                 CONSTRAINT accounting_periods_period_month_check CHECK (period_month BETWEEN 1 AND 12),
  status         text        NOT NULL DEFAULT 'open'
                 CONSTRAINT accounting_periods_status_check CHECK (status IN ('open', 'locked', 'reopened')),
  locked_at      timestamptz,
  locked_by      bigint      REFERENCES users (id),
  created_at     timestamptz NOT NULL DEFAULT now(),
  updated_at     timestamptz NOT NULL DEFAULT now(),
  close_snapshot jsonb,
  reopened_at    timestamptz,
  reopened_by    bigint      REFERENCES users (id),
  reopen_reason  text,
  CONSTRAINT accounting_periods_period_year_period_month_key UNIQUE (period_year, period_month)
);

COMMENT ON COLUMN accounting_periods.close_snapshot IS
  'Immutable close-time summary for the monthly close subset; populated once when status becomes locked.';

-- A snapshot is written once and never changed or cleared.
CREATE FUNCTION prevent_accounting_period_snapshot_mutation() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF OLD.close_snapshot IS NOT NULL AND NEW.close_snapshot IS DISTINCT FROM OLD.close_snapshot THEN
    RAISE EXCEPTION 'accounting_period_snapshot_immutable';
  END IF;
  RETURN NEW;
END;
$$;

CREATE TRIGGER accounting_period_snapshot_immutable
  BEFORE UPDATE ON accounting_periods
  FOR EACH ROW EXECUTE FUNCTION prevent_accounting_period_snapshot_mutation();

-- Append-only trail: no reference to accounting_periods and no uniqueness.
CREATE TABLE accounting_period_logs (
  id           bigserial   PRIMARY KEY,
  period_year  smallint    NOT NULL,
  period_month smallint    NOT NULL,
  action       text        NOT NULL,
  actor_id     bigint      NOT NULL REFERENCES users (id),
  reason       text,
  snapshot     jsonb,
  created_at   timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX idx_accounting_period_logs_period ON accounting_period_logs (period_year, period_month);
