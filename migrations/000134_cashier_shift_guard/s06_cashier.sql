-- Drawer entries go only into an open shift. Locking the shift row makes
-- every writer wait for a closing in progress, and see the shift closed after.
CREATE FUNCTION guard_open_cashier_shift() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  shift_status text;
BEGIN
  SELECT status INTO shift_status FROM cashier_shifts WHERE id = NEW.shift_id FOR UPDATE;
  IF shift_status IS DISTINCT FROM 'open' THEN
    RAISE EXCEPTION 'shift is not open'
      USING ERRCODE = 'check_violation', CONSTRAINT = 'cashier_shift_open';
  END IF;
  IF NEW.amount IS NULL OR NEW.amount <= 0 THEN
    RAISE EXCEPTION 'amount must be positive' USING ERRCODE = 'check_violation';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER cashier_drawer_open_guard
  BEFORE INSERT ON cashier_drawer_entries
  FOR EACH ROW EXECUTE FUNCTION guard_open_cashier_shift();

-- Cash history is append-only: a correction is a further, reversing entry.
CREATE FUNCTION reject_cash_history_mutation() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'cash history is immutable; use an authorized reversing entry'
    USING ERRCODE = 'check_violation';
END
$$;
CREATE TRIGGER drawer_history_immutable
  BEFORE UPDATE OR DELETE ON cashier_drawer_entries
  FOR EACH ROW EXECUTE FUNCTION reject_cash_history_mutation();

-- Once a shift is closed its sales figures stay as they were counted. Orders:
-- an update that keeps the shift (null equal to null) and the total, does
-- not lower the paid amount and does not cancel the order passes at once,
-- so fulfilment and the settlement of a receivable go on after the till has
-- closed; cancelling would rewrite the closed shift's sales. Every other
-- order write, and a return, needs each shift it touches to be open; the
-- shifts are locked in ascending id so that a write concerning two shifts
-- cannot deadlock with another. Payments against invoices always pass.
CREATE FUNCTION guard_shift_financial_write() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  targets      bigint[] := ARRAY[]::bigint[];
  target       bigint;
  shift_status text;
BEGIN
  IF TG_TABLE_NAME = 'payments' THEN
    RETURN NEW;
  ELSIF TG_TABLE_NAME = 'sales_returns' THEN
    SELECT so.shift_id INTO target FROM sales_orders so WHERE so.id = NEW.sales_order_id;
    targets := ARRAY[target];
  ELSE
    IF TG_OP = 'UPDATE'
       AND NEW.shift_id IS NOT DISTINCT FROM OLD.shift_id
       AND NEW.total_amount = OLD.total_amount
       AND NEW.paid_amount >= OLD.paid_amount
       AND NOT (NEW.status = 'cancelled' AND OLD.status IS DISTINCT FROM 'cancelled') THEN
      RETURN NEW;
    END IF;
    targets := ARRAY[NEW.shift_id];
    IF TG_OP = 'UPDATE' THEN
      targets := targets || OLD.shift_id;
    END IF;
  END IF;

  FOR target IN SELECT DISTINCT t FROM unnest(targets) AS t WHERE t IS NOT NULL ORDER BY t LOOP
    SELECT status INTO shift_status FROM cashier_shifts WHERE id = target FOR UPDATE;
    IF shift_status IS DISTINCT FROM 'open' THEN
      RAISE EXCEPTION 'shift is not open'
        USING ERRCODE = 'check_violation', CONSTRAINT = 'cashier_shift_open';
    END IF;
  END LOOP;
  RETURN NEW;
END
$$;
CREATE TRIGGER sales_order_shift_open_guard
  BEFORE INSERT OR UPDATE OF shift_id, total_amount, paid_amount, status ON sales_orders
  FOR EACH ROW EXECUTE FUNCTION guard_shift_financial_write();
CREATE TRIGGER payment_shift_open_guard
  BEFORE INSERT OR UPDATE OF amount, payable_id, payable_type, payment_method ON payments
  FOR EACH ROW EXECUTE FUNCTION guard_shift_financial_write();

-- A sales return of a closed shift's order would rewrite its counted sales.
-- Returns are created by an earlier version of the sales schema; the trigger
-- is attached here because the guard function only exists from this version.
DO $$
BEGIN
  IF to_regclass('sales_returns') IS NOT NULL THEN
    CREATE TRIGGER sales_return_shift_open_guard
      BEFORE INSERT ON sales_returns
      FOR EACH ROW EXECUTE FUNCTION guard_shift_financial_write();
  END IF;
END
$$;

-- The reconciliation of a closed shift, kept for good: one per shift, any
-- difference only with an override and its reason.
CREATE TABLE cashier_shift_closures (
  id            bigserial     PRIMARY KEY,
  shift_id      bigint        NOT NULL REFERENCES cashier_shifts (id)
                  CONSTRAINT cashier_shift_closures_shift_id_key UNIQUE,
  expected_cash numeric(18,2) NOT NULL,
  actual_cash   numeric(18,2) NOT NULL
                  CONSTRAINT cashier_shift_closures_actual_cash_check CHECK (actual_cash >= 0),
  difference    numeric(18,2) NOT NULL,
  actor_id      bigint        NOT NULL REFERENCES users (id),
  reason        text          NOT NULL DEFAULT '',
  override      boolean       NOT NULL DEFAULT false,
  created_at    timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT cashier_shift_closures_difference_check
    CHECK (difference = actual_cash - expected_cash),
  CONSTRAINT cashier_shift_closures_override_check CHECK (difference = 0 OR override),
  CONSTRAINT cashier_shift_closures_reason_check
    CHECK (NOT override OR length(btrim(reason)) > 0)
);
CREATE TRIGGER closure_history_immutable
  BEFORE UPDATE OR DELETE ON cashier_shift_closures
  FOR EACH ROW EXECUTE FUNCTION reject_cash_history_mutation();
