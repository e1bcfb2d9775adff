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

-- A locked month refuses every journal header write dated in it. The share
-- lock on the period row makes a write wait for a close or reopen of its
-- month, and a close wait for the writes that already passed here.
CREATE FUNCTION enforce_journal_accounting_period() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  locked boolean := false;
  st text;
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    SELECT status INTO st FROM accounting_periods
    WHERE period_year = extract(year FROM OLD.entry_date)::smallint
      AND period_month = extract(month FROM OLD.entry_date)::smallint
    FOR SHARE;
    locked := FOUND AND st = 'locked';
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    SELECT status INTO st FROM accounting_periods
    WHERE period_year = extract(year FROM NEW.entry_date)::smallint
      AND period_month = extract(month FROM NEW.entry_date)::smallint
    FOR SHARE;
    locked := locked OR (FOUND AND st = 'locked');
  END IF;
  IF locked THEN
    RAISE EXCEPTION 'accounting_period_locked';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END;
$$;

COMMENT ON FUNCTION enforce_journal_accounting_period() IS
  'Reject journal mutations whose entry date belongs to a locked accounting period.';

CREATE TRIGGER journal_entries_period_guard
  BEFORE INSERT OR UPDATE OR DELETE ON journal_entries
  FOR EACH ROW EXECUTE FUNCTION enforce_journal_accounting_period();
