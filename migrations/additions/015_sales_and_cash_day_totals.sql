-- The dashboards' sales figures, kept as orders are written: the sum and the
-- number of orders per order date and status, so a month, today or the year's
-- trend sums a few rows a day instead of reading every order. Each writing
-- session adds to rows of its own (its backend process id), so two tills
-- selling at once never wait on one kept row; rows rebuilt in one go carry 0.
-- Filled by its rebuild below only when created here: a database that
-- already keeps it is kept right by its triggers.
SELECT set_config('erp.fill_sales_order_day_totals', (to_regclass('sales_order_day_totals') IS NULL)::text, true);
CREATE TABLE IF NOT EXISTS sales_order_day_totals (
  order_date   date    NOT NULL,
  status       text    NOT NULL,
  writer       integer NOT NULL,
  total_amount numeric NOT NULL DEFAULT 0,
  orders       bigint  NOT NULL DEFAULT 0,
  PRIMARY KEY (order_date, status, writer)
);
CREATE INDEX IF NOT EXISTS sales_order_day_totals_status_idx ON sales_order_day_totals (status)
  INCLUDE (orders);

-- One statement's changed orders as signed differences: what they held before
-- goes out, what they hold now comes in; rows whose differences cancel write
-- nothing, so an update that moves no figure takes no kept row.
CREATE OR REPLACE FUNCTION sales_order_day_totals_apply() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO sales_order_day_totals AS k (order_date, status, writer, total_amount, orders)
    SELECT n.order_date, n.status, pg_backend_pid(), sum(n.total_amount), count(*)
    FROM came n GROUP BY n.order_date, n.status ORDER BY 1, 2
    ON CONFLICT (order_date, status, writer) DO UPDATE
      SET total_amount = k.total_amount + EXCLUDED.total_amount, orders = k.orders + EXCLUDED.orders;
  ELSIF TG_OP = 'DELETE' THEN
    INSERT INTO sales_order_day_totals AS k (order_date, status, writer, total_amount, orders)
    SELECT o.order_date, o.status, pg_backend_pid(), -sum(o.total_amount), -count(*)
    FROM gone o GROUP BY o.order_date, o.status ORDER BY 1, 2
    ON CONFLICT (order_date, status, writer) DO UPDATE
      SET total_amount = k.total_amount + EXCLUDED.total_amount, orders = k.orders + EXCLUDED.orders;
  ELSE
    INSERT INTO sales_order_day_totals AS k (order_date, status, writer, total_amount, orders)
    SELECT d.order_date, d.status, pg_backend_pid(), sum(d.amount), sum(d.n)
    FROM (SELECT o.order_date, o.status, -o.total_amount AS amount, -1 AS n FROM gone o
          UNION ALL SELECT n.order_date, n.status, n.total_amount, 1 FROM came n) d
    GROUP BY d.order_date, d.status HAVING sum(d.amount) <> 0 OR sum(d.n) <> 0 ORDER BY 1, 2
    ON CONFLICT (order_date, status, writer) DO UPDATE
      SET total_amount = k.total_amount + EXCLUDED.total_amount, orders = k.orders + EXCLUDED.orders;
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_order_day_totals_insert AFTER INSERT ON sales_orders
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_apply();
CREATE OR REPLACE TRIGGER sales_order_day_totals_update AFTER UPDATE ON sales_orders
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_apply();
CREATE OR REPLACE TRIGGER sales_order_day_totals_delete AFTER DELETE ON sales_orders
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_apply();

-- From the orders themselves: the backfill below, and loaders that write
-- orders with triggers off.
CREATE OR REPLACE FUNCTION sales_order_day_totals_rebuild() RETURNS void LANGUAGE sql AS $$
  LOCK TABLE sales_orders IN SHARE MODE;
  DELETE FROM sales_order_day_totals;
  INSERT INTO sales_order_day_totals (order_date, status, writer, total_amount, orders)
  SELECT order_date, status, 0, sum(total_amount), count(*) FROM sales_orders GROUP BY 1, 2;
$$;

CREATE OR REPLACE FUNCTION sales_order_day_totals_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sales_order_day_totals;
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER sales_order_day_totals_truncate AFTER TRUNCATE ON sales_orders
  FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_truncate();

SELECT sales_order_day_totals_rebuild() WHERE current_setting('erp.fill_sales_order_day_totals') = 'true';

-- Cash in and out per day, kept as payments, purchase orders and cash-flow
-- rows are written: payments come in, paid purchase orders go out, cash-flow
-- rows by their type. The dashboards' month and twelve-month cash flow sum
-- these instead of a year of payments. Rows per writing session, as above.
-- Filled by its rebuild below only when created here: a database that
-- already keeps it is kept right by its triggers.
SELECT set_config('erp.fill_cash_day_totals', (to_regclass('cash_day_totals') IS NULL)::text, true);
CREATE TABLE IF NOT EXISTS cash_day_totals (
  day    date    NOT NULL,
  flow   text    NOT NULL CHECK (flow IN ('in', 'out')),
  writer integer NOT NULL,
  amount numeric NOT NULL DEFAULT 0,
  PRIMARY KEY (day, flow, writer)
);

DO $$ BEGIN
  IF to_regtype('cash_day_fact') IS NULL THEN
    CREATE TYPE cash_day_fact AS (day date, flow text, amount numeric);
  END IF;
END $$;

CREATE OR REPLACE FUNCTION cash_day_totals_add(facts cash_day_fact[]) RETURNS void LANGUAGE sql AS $$
  INSERT INTO cash_day_totals AS k (day, flow, writer, amount)
  SELECT x.day, x.flow, pg_backend_pid(), sum(x.amount) FROM unnest(facts) x
  GROUP BY x.day, x.flow HAVING sum(x.amount) <> 0 ORDER BY 1, 2
  ON CONFLICT (day, flow, writer) DO UPDATE SET amount = k.amount + EXCLUDED.amount
$$;

CREATE OR REPLACE FUNCTION cash_day_totals_payments() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM cash_day_totals_add(ARRAY(SELECT ROW(n.payment_date, 'in', n.amount)::cash_day_fact FROM came n));
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM cash_day_totals_add(ARRAY(SELECT ROW(o.payment_date, 'in', -o.amount)::cash_day_fact FROM gone o));
  ELSE
    PERFORM cash_day_totals_add(ARRAY(
      SELECT ROW(o.payment_date, 'in', -o.amount)::cash_day_fact FROM gone o
      UNION ALL SELECT ROW(n.payment_date, 'in', n.amount)::cash_day_fact FROM came n));
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION cash_day_totals_purchases() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM cash_day_totals_add(ARRAY(SELECT ROW(n.order_date, 'out', n.paid_amount)::cash_day_fact
                                      FROM came n WHERE n.paid_amount > 0));
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM cash_day_totals_add(ARRAY(SELECT ROW(o.order_date, 'out', -o.paid_amount)::cash_day_fact
                                      FROM gone o WHERE o.paid_amount > 0));
  ELSE
    PERFORM cash_day_totals_add(ARRAY(
      SELECT ROW(o.order_date, 'out', -o.paid_amount)::cash_day_fact FROM gone o WHERE o.paid_amount > 0
      UNION ALL
      SELECT ROW(n.order_date, 'out', n.paid_amount)::cash_day_fact FROM came n WHERE n.paid_amount > 0));
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION cash_day_totals_cashflows() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM cash_day_totals_add(ARRAY(SELECT ROW(n.transaction_date,
        CASE WHEN n.type = 'income' THEN 'in' ELSE 'out' END, n.amount)::cash_day_fact FROM came n));
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM cash_day_totals_add(ARRAY(SELECT ROW(o.transaction_date,
        CASE WHEN o.type = 'income' THEN 'in' ELSE 'out' END, -o.amount)::cash_day_fact FROM gone o));
  ELSE
    PERFORM cash_day_totals_add(ARRAY(
      SELECT ROW(o.transaction_date, CASE WHEN o.type = 'income' THEN 'in' ELSE 'out' END,
                 -o.amount)::cash_day_fact FROM gone o
      UNION ALL
      SELECT ROW(n.transaction_date, CASE WHEN n.type = 'income' THEN 'in' ELSE 'out' END,
                 n.amount)::cash_day_fact FROM came n));
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER cash_day_totals_insert AFTER INSERT ON payments
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_payments();
CREATE OR REPLACE TRIGGER cash_day_totals_update AFTER UPDATE ON payments
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_payments();
CREATE OR REPLACE TRIGGER cash_day_totals_delete AFTER DELETE ON payments
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_payments();
CREATE OR REPLACE TRIGGER cash_day_totals_insert AFTER INSERT ON purchase_orders
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_purchases();
CREATE OR REPLACE TRIGGER cash_day_totals_update AFTER UPDATE ON purchase_orders
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_purchases();
CREATE OR REPLACE TRIGGER cash_day_totals_delete AFTER DELETE ON purchase_orders
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_purchases();
CREATE OR REPLACE TRIGGER cash_day_totals_insert AFTER INSERT ON cashflows
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_cashflows();
CREATE OR REPLACE TRIGGER cash_day_totals_update AFTER UPDATE ON cashflows
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_cashflows();
CREATE OR REPLACE TRIGGER cash_day_totals_delete AFTER DELETE ON cashflows
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_cashflows();

CREATE OR REPLACE FUNCTION cash_day_totals_rebuild() RETURNS void LANGUAGE sql AS $$
  LOCK TABLE payments, purchase_orders, cashflows IN SHARE MODE;
  DELETE FROM cash_day_totals;
  INSERT INTO cash_day_totals (day, flow, writer, amount)
  SELECT d, f, 0, sum(a) FROM (
    SELECT payment_date AS d, 'in' AS f, amount AS a FROM payments
    UNION ALL SELECT order_date, 'out', paid_amount FROM purchase_orders WHERE paid_amount > 0
    UNION ALL SELECT transaction_date, CASE WHEN type = 'income' THEN 'in' ELSE 'out' END, amount
      FROM cashflows) u
  GROUP BY d, f;
$$;

CREATE OR REPLACE FUNCTION cash_day_totals_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM cash_day_totals_rebuild();
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER cash_day_totals_truncate AFTER TRUNCATE ON payments
  FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_truncate();
CREATE OR REPLACE TRIGGER cash_day_totals_truncate AFTER TRUNCATE ON purchase_orders
  FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_truncate();
CREATE OR REPLACE TRIGGER cash_day_totals_truncate AFTER TRUNCATE ON cashflows
  FOR EACH STATEMENT EXECUTE FUNCTION cash_day_totals_truncate();

SELECT cash_day_totals_rebuild() WHERE current_setting('erp.fill_cash_day_totals') = 'true';
