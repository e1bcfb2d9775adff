-- The period and generated-entry guards name what they refuse: the message
-- stays as it was, and the refusal carries a constraint name the server maps,
-- so no code reads the message. Re-runnable: the functions are replaced whole
-- and keep their triggers and comments.
CREATE OR REPLACE FUNCTION enforce_journal_accounting_period() RETURNS trigger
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
    RAISE EXCEPTION 'accounting_period_locked'
      USING CONSTRAINT = 'accounting_period_locked', TABLE = 'journal_entries';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION enforce_cashflow_contract() RETURNS trigger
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
      RAISE EXCEPTION 'accounting_period_locked'
        USING CONSTRAINT = 'accounting_period_locked', TABLE = 'cashflows';
    END IF;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    period_status := NULL;
    SELECT status INTO period_status FROM accounting_periods
     WHERE period_year = EXTRACT(YEAR FROM NEW.transaction_date)::int
       AND period_month = EXTRACT(MONTH FROM NEW.transaction_date)::int
     FOR SHARE;
    IF period_status = 'locked' THEN
      RAISE EXCEPTION 'accounting_period_locked'
        USING CONSTRAINT = 'accounting_period_locked', TABLE = 'cashflows';
    END IF;
  END IF;
  IF TG_OP IN ('UPDATE', 'DELETE')
     AND OLD.reference_type IS NOT NULL AND OLD.reference_id IS NOT NULL THEN
    IF TG_OP = 'DELETE'
       OR NEW.amount IS DISTINCT FROM OLD.amount
       OR NEW.reference_type IS DISTINCT FROM OLD.reference_type
       OR NEW.reference_id IS DISTINCT FROM OLD.reference_id THEN
      RAISE EXCEPTION 'generated_cashflow_immutable'
        USING CONSTRAINT = 'generated_cashflow_immutable', TABLE = 'cashflows';
    END IF;
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END;
$$;
