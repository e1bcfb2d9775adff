-- The sales targets' achievements, kept as orders, visits, customers,
-- employees and targets are written, so a list sums a few rows per target
-- instead of matching every order and visit of the month to every target.
--
-- sales_target_keys holds what a target is matched by: its month, level,
-- territory name with and without a city prefix (n, n2), PIC user (u, 0 when
-- none) and the PIC's employee (e, 0 when none; of several, a live one first,
-- then the lowest id).
CREATE TABLE IF NOT EXISTS sales_target_keys (
  target_id  bigint NOT NULL PRIMARY KEY REFERENCES sales_targets (id) ON DELETE CASCADE,
  period     text   NOT NULL,
  role_level text   NOT NULL,
  n          text   NOT NULL,
  n2         text   NOT NULL,
  u          bigint NOT NULL,
  e          bigint NOT NULL
);
CREATE INDEX IF NOT EXISTS sales_target_keys_period_idx ON sales_target_keys (period);
CREATE INDEX IF NOT EXISTS sales_target_keys_u_idx ON sales_target_keys (u);

-- Signed differences per target and writing session (its backend process id),
-- so concurrent writers never wait on one kept row; a target's figures are
-- the sums of its rows.
-- Filled by its rebuild below only when created here: a database that
-- already keeps it is kept right by its triggers.
SELECT set_config('erp.fill_sales_target_figures', (to_regclass('sales_target_figures') IS NULL)::text, true);
CREATE TABLE IF NOT EXISTS sales_target_figures (
  target_id bigint  NOT NULL,
  writer    integer NOT NULL,
  amount    numeric NOT NULL DEFAULT 0,
  orders    bigint  NOT NULL DEFAULT 0,
  visits    bigint  NOT NULL DEFAULT 0,
  PRIMARY KEY (target_id, writer)
);

-- A territory name without a leading "kota" or "kabupaten" (any case) and the
-- white space after it.
CREATE OR REPLACE FUNCTION sales_target_city(n text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT COALESCE(substring(n FROM
    '^(?:[Kk][Aa][Bb][Uu][Pp][Aa][Tt][Ee][Nn]|[Kk][Oo][Tt][Aa])[ \t\n\v\f\r]+(.*)$'), n)
$$;

-- The first day of a "YYYY-MM" month; none for any other text.
CREATE OR REPLACE FUNCTION sales_target_month(period text) RETURNS date LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN period ~ '^[0-9]{4}-(0[1-9]|1[0-2])$' AND left(period, 4) <> '0000'
    THEN make_date(left(period, 4)::int, right(period, 2)::int, 1) END
$$;

-- A PIC's employee is looked up when a target or an employee is written.
CREATE INDEX IF NOT EXISTS employees_user_id_idx ON employees (user_id);

CREATE OR REPLACE FUNCTION sales_target_pic(u bigint) RETURNS bigint LANGUAGE sql STABLE AS $$
  SELECT COALESCE((SELECT e.id FROM employees e WHERE u > 0 AND e.user_id = u
                   ORDER BY (e.deleted_at IS NOT NULL), e.id LIMIT 1), 0)
$$;

-- Whether a counted order (its own columns, then its customer's) counts for a
-- target, by the target's level, territory and PIC.
CREATE OR REPLACE FUNCTION sales_target_counts_order(role text, n text, n2 text, u bigint, e bigint,
    ship text, supervisor bigint, approved bigint, sales bigint,
    city text, kec text, kel text, desa text, addr text, assigned bigint)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE role
    WHEN 'gm' THEN n IN ('', '-') OR city ILIKE '%' || n || '%' OR ship ILIKE '%' || n || '%'
      OR city ILIKE '%' || n2 || '%' OR ship ILIKE '%' || n2 || '%'
    WHEN 'bm' THEN (u = 0 OR supervisor = u OR approved = u OR (e > 0 AND (sales = e OR assigned = e)))
      AND (n IN ('', '-') OR kec ILIKE '%' || n || '%'
           OR (kec IS NULL AND (addr ILIKE '%' || n || '%' OR ship ILIKE '%' || n || '%')))
    WHEN 'spv' THEN (u = 0 OR supervisor = u OR approved = u OR (e > 0 AND (sales = e OR assigned = e)))
      AND (n IN ('', '-') OR kel ILIKE '%' || n || '%'
           OR (kel IS NULL AND (addr ILIKE '%' || n || '%' OR ship ILIKE '%' || n || '%')))
    WHEN 'sales' THEN (e = 0 OR sales = e OR assigned = e)
      AND (n IN ('', '-') OR desa ILIKE '%' || n || '%'
           OR (desa IS NULL AND (addr ILIKE '%' || n || '%' OR ship ILIKE '%' || n || '%')))
    ELSE false END
$$;

-- Whether a completed visit (its sales person and scheduler, its customer's
-- columns, then its sales person's city) counts for a target.
CREATE OR REPLACE FUNCTION sales_target_counts_visit(role text, n text, n2 text, u bigint, e bigint,
    sales bigint, scheduled bigint, city text, kec text, kel text, desa text, addr text,
    sales_city text)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE role
    WHEN 'gm' THEN n IN ('', '-') OR city ILIKE '%' || n || '%' OR sales_city ILIKE '%' || n || '%'
      OR city ILIKE '%' || n2 || '%' OR sales_city ILIKE '%' || n2 || '%'
    WHEN 'bm' THEN (u = 0 OR (e > 0 AND (sales = e OR scheduled = e)))
      AND (n IN ('', '-') OR kec ILIKE '%' || n || '%' OR (kec IS NULL AND addr ILIKE '%' || n || '%'))
    WHEN 'spv' THEN (u = 0 OR (e > 0 AND (sales = e OR scheduled = e)))
      AND (n IN ('', '-') OR kel ILIKE '%' || n || '%' OR (kel IS NULL AND addr ILIKE '%' || n || '%'))
    WHEN 'sales' THEN (e = 0 OR sales = e)
      AND (n IN ('', '-') OR desa ILIKE '%' || n || '%' OR (desa IS NULL AND addr ILIKE '%' || n || '%'))
    ELSE false END
$$;

-- What one order or visit brings to the targets: +1 for what it holds now,
-- -1 for what it held before; only counted orders and completed visits.
DO $$ BEGIN
  IF to_regtype('sales_target_order_fact') IS NULL THEN
    CREATE TYPE sales_target_order_fact AS (
      sign integer, order_date date, total_amount numeric, ship text, supervisor bigint,
      approved bigint, sales bigint, city text, kec text, kel text, desa text, addr text,
      assigned bigint);
  END IF;
END $$;
DO $$ BEGIN
  IF to_regtype('sales_target_visit_fact') IS NULL THEN
    CREATE TYPE sales_target_visit_fact AS (
      sign integer, visit_date date, sales bigint, scheduled bigint, city text, kec text, kel text,
      desa text, addr text, sales_city text);
  END IF;
END $$;

CREATE OR REPLACE FUNCTION sales_target_add_orders(facts sales_target_order_fact[]) RETURNS void
LANGUAGE sql AS $$
  INSERT INTO sales_target_figures AS f (target_id, writer, amount, orders)
  SELECT k.target_id, pg_backend_pid(), sum(x.sign * x.total_amount), sum(x.sign)
  FROM unnest(facts) x JOIN sales_target_keys k ON k.period = to_char(x.order_date, 'YYYY-MM')
  WHERE sales_target_counts_order(k.role_level, k.n, k.n2, k.u, k.e, x.ship, x.supervisor,
          x.approved, x.sales, x.city, x.kec, x.kel, x.desa, x.addr, x.assigned)
  GROUP BY k.target_id HAVING sum(x.sign) <> 0 OR sum(x.sign * x.total_amount) <> 0
  ORDER BY 1
  ON CONFLICT (target_id, writer) DO UPDATE
    SET amount = f.amount + EXCLUDED.amount, orders = f.orders + EXCLUDED.orders
$$;

CREATE OR REPLACE FUNCTION sales_target_add_visits(facts sales_target_visit_fact[]) RETURNS void
LANGUAGE sql AS $$
  INSERT INTO sales_target_figures AS f (target_id, writer, visits)
  SELECT k.target_id, pg_backend_pid(), sum(x.sign)
  FROM unnest(facts) x JOIN sales_target_keys k ON k.period = to_char(x.visit_date, 'YYYY-MM')
  WHERE sales_target_counts_visit(k.role_level, k.n, k.n2, k.u, k.e, x.sales, x.scheduled,
          x.city, x.kec, x.kel, x.desa, x.addr, x.sales_city)
  GROUP BY k.target_id HAVING sum(x.sign) <> 0
  ORDER BY 1
  ON CONFLICT (target_id, writer) DO UPDATE SET visits = f.visits + EXCLUDED.visits
$$;

-- Brings the given targets' figures to what their orders and visits give now:
-- one correction row, computed in the same snapshot as the sums it corrects,
-- so differences written by concurrent sessions stay right. A general
-- manager's target is matched once per city and address (or sales person's
-- city) of the month rather than once per order; a target whose PIC narrows
-- what it counts is matched only against the orders and visits that name the
-- PIC or its employee; the match function then decides every pair.
-- Compiling this statement took longer than running it at a million orders.
CREATE OR REPLACE FUNCTION sales_target_recompute(ids bigint[]) RETURNS void LANGUAGE sql SET jit = off AS $$
  WITH t AS MATERIALIZED (
    SELECT k.*, sales_target_month(k.period) AS m FROM sales_target_keys k
    WHERE k.target_id = ANY(ids)),
  months AS (SELECT DISTINCT m FROM t WHERE m IS NOT NULL),
  ord AS MATERIALIZED (
    SELECT o.id, months.m, o.total_amount, o.shipping_address, o.supervisor_id, o.approved_by,
           o.sales_id, c.city, c.kecamatan, c.kelurahan, c.desa, c.address, c.assigned_sales_id
    FROM months JOIN sales_orders o
      ON o.order_date >= months.m AND o.order_date < (months.m + interval '1 month')::date
    JOIN customers c ON c.id = o.customer_id
    WHERE o.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid')
      AND o.order_type <> 'pos'),
  vis AS MATERIALIZED (
    SELECT v.id, months.m, v.sales_id, v.scheduled_by, c.city, c.kecamatan, c.kelurahan, c.desa,
           c.address, se.city AS sales_city
    FROM months JOIN sales_visits v
      ON v.visit_date >= months.m AND v.visit_date < (months.m + interval '1 month')::date
    JOIN customers c ON c.id = v.customer_id LEFT JOIN employees se ON se.id = v.sales_id
    WHERE v.status = 'completed'),
  gm_ord AS (
    SELECT t.target_id, sum(g.amount) AS amount, sum(g.n) AS n
    FROM t JOIN (SELECT m, city, shipping_address, sum(total_amount) AS amount, count(*) AS n
                 FROM ord GROUP BY m, city, shipping_address) g ON g.m = t.m
    WHERE t.role_level = 'gm'
      AND sales_target_counts_order(t.role_level, t.n, t.n2, t.u, t.e, g.shipping_address, NULL,
            NULL, NULL, g.city, NULL, NULL, NULL, NULL, NULL)
    GROUP BY t.target_id),
  ord_pairs AS (
    SELECT t.target_id, o.* FROM t JOIN ord o ON o.m = t.m
      WHERE (t.role_level IN ('bm', 'spv') AND t.u = 0) OR (t.role_level = 'sales' AND t.e = 0)
    UNION SELECT t.target_id, o.* FROM t JOIN ord o ON o.m = t.m AND o.supervisor_id = t.u
      WHERE t.role_level IN ('bm', 'spv')
    UNION SELECT t.target_id, o.* FROM t JOIN ord o ON o.m = t.m AND o.approved_by = t.u
      WHERE t.role_level IN ('bm', 'spv')
    UNION SELECT t.target_id, o.* FROM t JOIN ord o ON o.m = t.m AND o.sales_id = t.e
      WHERE t.role_level IN ('bm', 'spv', 'sales')
    UNION SELECT t.target_id, o.* FROM t JOIN ord o ON o.m = t.m AND o.assigned_sales_id = t.e
      WHERE t.role_level IN ('bm', 'spv', 'sales')),
  other_ord AS (
    SELECT t.target_id, sum(o.total_amount) AS amount, count(*) AS n
    FROM ord_pairs o JOIN t ON t.target_id = o.target_id
    WHERE sales_target_counts_order(t.role_level, t.n, t.n2, t.u, t.e, o.shipping_address,
            o.supervisor_id, o.approved_by, o.sales_id, o.city, o.kecamatan, o.kelurahan, o.desa,
            o.address, o.assigned_sales_id)
    GROUP BY t.target_id),
  gm_vis AS (
    SELECT t.target_id, sum(g.n) AS n
    FROM t JOIN (SELECT m, city, sales_city, count(*) AS n FROM vis GROUP BY m, city, sales_city) g
      ON g.m = t.m
    WHERE t.role_level = 'gm'
      AND sales_target_counts_visit(t.role_level, t.n, t.n2, t.u, t.e, NULL, NULL, g.city, NULL,
            NULL, NULL, NULL, g.sales_city)
    GROUP BY t.target_id),
  vis_pairs AS (
    SELECT t.target_id, v.* FROM t JOIN vis v ON v.m = t.m
      WHERE (t.role_level IN ('bm', 'spv') AND t.u = 0) OR (t.role_level = 'sales' AND t.e = 0)
    UNION SELECT t.target_id, v.* FROM t JOIN vis v ON v.m = t.m AND v.sales_id = t.e
      WHERE t.role_level IN ('bm', 'spv', 'sales')
    UNION SELECT t.target_id, v.* FROM t JOIN vis v ON v.m = t.m AND v.scheduled_by = t.e
      WHERE t.role_level IN ('bm', 'spv')),
  other_vis AS (
    SELECT t.target_id, count(*) AS n
    FROM vis_pairs v JOIN t ON t.target_id = v.target_id
    WHERE sales_target_counts_visit(t.role_level, t.n, t.n2, t.u, t.e, v.sales_id,
            v.scheduled_by, v.city, v.kecamatan, v.kelurahan, v.desa, v.address, v.sales_city)
    GROUP BY t.target_id),
  now_ AS (
    SELECT t.target_id,
           COALESCE(go.amount, oo.amount, 0) AS amount, COALESCE(go.n, oo.n, 0) AS orders,
           COALESCE(gv.n, ov.n, 0) AS visits
    FROM t LEFT JOIN gm_ord go ON go.target_id = t.target_id
    LEFT JOIN other_ord oo ON oo.target_id = t.target_id
    LEFT JOIN gm_vis gv ON gv.target_id = t.target_id
    LEFT JOIN other_vis ov ON ov.target_id = t.target_id),
  kept AS (
    SELECT f.target_id, sum(f.amount) AS amount, sum(f.orders) AS orders, sum(f.visits) AS visits
    FROM sales_target_figures f WHERE f.target_id = ANY(ids) GROUP BY f.target_id)
  INSERT INTO sales_target_figures AS f (target_id, writer, amount, orders, visits)
  SELECT n.target_id, pg_backend_pid(), n.amount - COALESCE(k.amount, 0),
         n.orders - COALESCE(k.orders, 0), n.visits - COALESCE(k.visits, 0)
  FROM now_ n LEFT JOIN kept k ON k.target_id = n.target_id
  WHERE n.amount <> COALESCE(k.amount, 0) OR n.orders <> COALESCE(k.orders, 0)
     OR n.visits <> COALESCE(k.visits, 0)
  ORDER BY 1
  ON CONFLICT (target_id, writer) DO UPDATE
    SET amount = f.amount + EXCLUDED.amount, orders = f.orders + EXCLUDED.orders,
        visits = f.visits + EXCLUDED.visits
$$;

-- Orders: what the changed orders held before and hold now, with their
-- customers as they are. A point-of-sale order never counts, so a till's
-- statement finds nothing to do here.
CREATE OR REPLACE FUNCTION sales_target_orders_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  facts sales_target_order_fact[];
BEGIN
  IF TG_OP = 'INSERT' THEN
    facts := ARRAY(SELECT ROW(1, o.order_date, o.total_amount, o.shipping_address,
        o.supervisor_id, o.approved_by, o.sales_id, c.city, c.kecamatan, c.kelurahan, c.desa,
        c.address, c.assigned_sales_id)::sales_target_order_fact
      FROM came o JOIN customers c ON c.id = o.customer_id
      WHERE o.order_type <> 'pos'
        AND o.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid'));
  ELSIF TG_OP = 'DELETE' THEN
    facts := ARRAY(SELECT ROW(-1, o.order_date, o.total_amount, o.shipping_address,
        o.supervisor_id, o.approved_by, o.sales_id, c.city, c.kecamatan, c.kelurahan, c.desa,
        c.address, c.assigned_sales_id)::sales_target_order_fact
      FROM gone o JOIN customers c ON c.id = o.customer_id
      WHERE o.order_type <> 'pos'
        AND o.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid'));
  ELSE
    facts := ARRAY(SELECT ROW(x.sign, x.order_date, x.total_amount, x.shipping_address,
        x.supervisor_id, x.approved_by, x.sales_id, c.city, c.kecamatan, c.kelurahan, c.desa,
        c.address, c.assigned_sales_id)::sales_target_order_fact
      FROM (SELECT -1 AS sign, o.* FROM gone o JOIN came n ON n.id = o.id
              WHERE (o.order_date, o.total_amount, o.status, o.order_type, o.customer_id,
                     o.shipping_address, o.supervisor_id, o.approved_by, o.sales_id)
                IS DISTINCT FROM (n.order_date, n.total_amount, n.status, n.order_type,
                     n.customer_id, n.shipping_address, n.supervisor_id, n.approved_by, n.sales_id)
            UNION ALL
            SELECT 1, n.* FROM came n JOIN gone o ON o.id = n.id
              WHERE (o.order_date, o.total_amount, o.status, o.order_type, o.customer_id,
                     o.shipping_address, o.supervisor_id, o.approved_by, o.sales_id)
                IS DISTINCT FROM (n.order_date, n.total_amount, n.status, n.order_type,
                     n.customer_id, n.shipping_address, n.supervisor_id, n.approved_by, n.sales_id)
           ) x JOIN customers c ON c.id = x.customer_id
      WHERE x.order_type <> 'pos'
        AND x.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid'));
  END IF;
  IF cardinality(facts) > 0 THEN
    PERFORM sales_target_add_orders(facts);
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_target_orders_insert AFTER INSERT ON sales_orders
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_target_orders_changed();
CREATE OR REPLACE TRIGGER sales_target_orders_update AFTER UPDATE ON sales_orders
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_target_orders_changed();
CREATE OR REPLACE TRIGGER sales_target_orders_delete AFTER DELETE ON sales_orders
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION sales_target_orders_changed();

-- Visits, likewise, with their customers and sales people as they are.
CREATE OR REPLACE FUNCTION sales_target_visits_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  facts sales_target_visit_fact[];
BEGIN
  IF TG_OP = 'INSERT' THEN
    facts := ARRAY(SELECT ROW(1, v.visit_date, v.sales_id, v.scheduled_by, c.city, c.kecamatan,
        c.kelurahan, c.desa, c.address, se.city)::sales_target_visit_fact
      FROM came v JOIN customers c ON c.id = v.customer_id LEFT JOIN employees se ON se.id = v.sales_id
      WHERE v.status = 'completed' AND v.visit_date IS NOT NULL);
  ELSIF TG_OP = 'DELETE' THEN
    facts := ARRAY(SELECT ROW(-1, v.visit_date, v.sales_id, v.scheduled_by, c.city, c.kecamatan,
        c.kelurahan, c.desa, c.address, se.city)::sales_target_visit_fact
      FROM gone v JOIN customers c ON c.id = v.customer_id LEFT JOIN employees se ON se.id = v.sales_id
      WHERE v.status = 'completed' AND v.visit_date IS NOT NULL);
  ELSE
    facts := ARRAY(SELECT ROW(x.sign, x.visit_date, x.sales_id, x.scheduled_by, c.city,
        c.kecamatan, c.kelurahan, c.desa, c.address, se.city)::sales_target_visit_fact
      FROM (SELECT -1 AS sign, o.* FROM gone o JOIN came n ON n.id = o.id
              WHERE (o.visit_date, o.status, o.customer_id, o.sales_id, o.scheduled_by)
                IS DISTINCT FROM (n.visit_date, n.status, n.customer_id, n.sales_id, n.scheduled_by)
            UNION ALL
            SELECT 1, n.* FROM came n JOIN gone o ON o.id = n.id
              WHERE (o.visit_date, o.status, o.customer_id, o.sales_id, o.scheduled_by)
                IS DISTINCT FROM (n.visit_date, n.status, n.customer_id, n.sales_id, n.scheduled_by)
           ) x JOIN customers c ON c.id = x.customer_id LEFT JOIN employees se ON se.id = x.sales_id
      WHERE x.status = 'completed' AND x.visit_date IS NOT NULL);
  END IF;
  IF cardinality(facts) > 0 THEN
    PERFORM sales_target_add_visits(facts);
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_target_visits_insert AFTER INSERT ON sales_visits
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_target_visits_changed();
CREATE OR REPLACE TRIGGER sales_target_visits_update AFTER UPDATE ON sales_visits
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_target_visits_changed();
CREATE OR REPLACE TRIGGER sales_target_visits_delete AFTER DELETE ON sales_visits
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION sales_target_visits_changed();

-- A customer's territory or assigned sales person changed: its counted
-- orders and completed visits of every month move from what the old values
-- matched to what the new ones match.
CREATE OR REPLACE FUNCTION sales_target_customers_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  orders sales_target_order_fact[];
  visits sales_target_visit_fact[];
BEGIN
  orders := ARRAY(
    WITH moved AS (
      SELECT -1 AS sign, o.* FROM gone o JOIN came n ON n.id = o.id
        WHERE (o.city, o.kecamatan, o.kelurahan, o.desa, o.address, o.assigned_sales_id)
          IS DISTINCT FROM (n.city, n.kecamatan, n.kelurahan, n.desa, n.address, n.assigned_sales_id)
      UNION ALL
      SELECT 1, n.* FROM came n JOIN gone o ON o.id = n.id
        WHERE (o.city, o.kecamatan, o.kelurahan, o.desa, o.address, o.assigned_sales_id)
          IS DISTINCT FROM (n.city, n.kecamatan, n.kelurahan, n.desa, n.address, n.assigned_sales_id))
    SELECT ROW(c.sign, s.order_date, s.total_amount, s.shipping_address, s.supervisor_id,
        s.approved_by, s.sales_id, c.city, c.kecamatan, c.kelurahan, c.desa, c.address,
        c.assigned_sales_id)::sales_target_order_fact
    FROM moved c JOIN sales_orders s ON s.customer_id = c.id
    WHERE s.order_type <> 'pos'
      AND s.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid'));
  visits := ARRAY(
    WITH moved AS (
      SELECT -1 AS sign, o.* FROM gone o JOIN came n ON n.id = o.id
        WHERE (o.city, o.kecamatan, o.kelurahan, o.desa, o.address)
          IS DISTINCT FROM (n.city, n.kecamatan, n.kelurahan, n.desa, n.address)
      UNION ALL
      SELECT 1, n.* FROM came n JOIN gone o ON o.id = n.id
        WHERE (o.city, o.kecamatan, o.kelurahan, o.desa, o.address)
          IS DISTINCT FROM (n.city, n.kecamatan, n.kelurahan, n.desa, n.address))
    SELECT ROW(c.sign, v.visit_date, v.sales_id, v.scheduled_by, c.city, c.kecamatan,
        c.kelurahan, c.desa, c.address, se.city)::sales_target_visit_fact
    FROM moved c JOIN sales_visits v ON v.customer_id = c.id
    LEFT JOIN employees se ON se.id = v.sales_id
    WHERE v.status = 'completed' AND v.visit_date IS NOT NULL);
  IF cardinality(orders) > 0 THEN
    PERFORM sales_target_add_orders(orders);
  END IF;
  IF cardinality(visits) > 0 THEN
    PERFORM sales_target_add_visits(visits);
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_target_customers_update AFTER UPDATE ON customers
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_target_customers_changed();

-- An employee's city moves its completed visits between territories; a
-- change of its user or of its deletion stamp may change which employee is
-- a PIC's, and so what the PIC's targets count.
CREATE OR REPLACE FUNCTION sales_target_employees_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  changed bigint[];
BEGIN
  IF TG_OP = 'UPDATE' AND NEW.city IS DISTINCT FROM OLD.city THEN
    PERFORM sales_target_add_visits(ARRAY(
      SELECT ROW(s.sign, v.visit_date, v.sales_id, v.scheduled_by, c.city, c.kecamatan,
          c.kelurahan, c.desa, c.address, s.city)::sales_target_visit_fact
      FROM (VALUES (-1, OLD.city), (1, NEW.city)) s(sign, city)
      CROSS JOIN sales_visits v JOIN customers c ON c.id = v.customer_id
      WHERE v.sales_id = NEW.id AND v.status = 'completed' AND v.visit_date IS NOT NULL));
  END IF;
  IF TG_OP = 'UPDATE' AND NEW.user_id IS NOT DISTINCT FROM OLD.user_id
     AND (NEW.deleted_at IS NULL) = (OLD.deleted_at IS NULL) AND NEW.id = OLD.id THEN
    RETURN NULL;
  END IF;
  WITH touched AS (
    UPDATE sales_target_keys k SET e = sales_target_pic(k.u)
    WHERE k.u > 0 AND (k.u = OLD.user_id OR k.u = NEW.user_id)
      AND k.e IS DISTINCT FROM sales_target_pic(k.u)
    RETURNING k.target_id)
  SELECT array_agg(target_id ORDER BY target_id) INTO changed FROM touched;
  IF changed IS NOT NULL THEN
    PERFORM sales_target_recompute(changed);
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_target_employees_changed AFTER INSERT OR UPDATE OR DELETE ON employees
  FOR EACH ROW EXECUTE FUNCTION sales_target_employees_changed();

-- A target's keys follow its month, level, territory and PIC; a changed key
-- recomputes its figures. The write-back of its stored figures changes none.
CREATE OR REPLACE FUNCTION sales_target_targets_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  ids bigint[];
  changed bigint[];
BEGIN
  IF TG_OP = 'DELETE' THEN
    DELETE FROM sales_target_figures f USING gone g WHERE f.target_id = g.id;
    RETURN NULL;
  ELSIF TG_OP = 'INSERT' THEN
    ids := ARRAY(SELECT n.id FROM came n);
  ELSE
    ids := ARRAY(SELECT n.id FROM came n JOIN gone o ON o.id = n.id
                 WHERE (o.period, o.role_level, o.scope_name, o.user_id)
                   IS DISTINCT FROM (n.period, n.role_level, n.scope_name, n.user_id));
  END IF;
  IF cardinality(ids) = 0 THEN
    RETURN NULL;
  END IF;
  WITH put AS (
    INSERT INTO sales_target_keys AS t (target_id, period, role_level, n, n2, u, e)
    SELECT s.id, s.period, s.role_level, s.scope_name, sales_target_city(s.scope_name), x.u,
           sales_target_pic(x.u)
    FROM sales_targets s CROSS JOIN LATERAL
      (SELECT CASE WHEN s.user_id > 0 THEN s.user_id ELSE 0 END AS u) x
    WHERE s.id = ANY(ids) ORDER BY s.id
    ON CONFLICT (target_id) DO UPDATE
      SET period = EXCLUDED.period, role_level = EXCLUDED.role_level, n = EXCLUDED.n,
          n2 = EXCLUDED.n2, u = EXCLUDED.u, e = EXCLUDED.e
      WHERE (t.period, t.role_level, t.n, t.u, t.e)
        IS DISTINCT FROM (EXCLUDED.period, EXCLUDED.role_level, EXCLUDED.n, EXCLUDED.u, EXCLUDED.e)
    RETURNING t.target_id)
  SELECT array_agg(target_id ORDER BY target_id) INTO changed FROM put;
  IF changed IS NOT NULL THEN
    PERFORM sales_target_recompute(changed);
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_target_targets_insert AFTER INSERT ON sales_targets
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_target_targets_changed();
CREATE OR REPLACE TRIGGER sales_target_targets_update AFTER UPDATE ON sales_targets
  REFERENCING OLD TABLE AS gone NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_target_targets_changed();
CREATE OR REPLACE TRIGGER sales_target_targets_delete AFTER DELETE ON sales_targets
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION sales_target_targets_changed();

-- Every target's keys and figures from the rows themselves: the backfill
-- below, after a truncation, and for loaders that write with triggers off.
CREATE OR REPLACE FUNCTION sales_target_figures_rebuild() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sales_target_figures;
  DELETE FROM sales_target_keys;
  INSERT INTO sales_target_keys (target_id, period, role_level, n, n2, u, e)
  SELECT s.id, s.period, s.role_level, s.scope_name, sales_target_city(s.scope_name),
         CASE WHEN s.user_id > 0 THEN s.user_id ELSE 0 END,
         sales_target_pic(CASE WHEN s.user_id > 0 THEN s.user_id ELSE 0 END)
  FROM sales_targets s;
  PERFORM sales_target_recompute(ARRAY(SELECT target_id FROM sales_target_keys ORDER BY 1));
END $$;

CREATE OR REPLACE FUNCTION sales_target_truncated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM sales_target_figures_rebuild();
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER sales_target_orders_truncate AFTER TRUNCATE ON sales_orders
  FOR EACH STATEMENT EXECUTE FUNCTION sales_target_truncated();
CREATE OR REPLACE TRIGGER sales_target_visits_truncate AFTER TRUNCATE ON sales_visits
  FOR EACH STATEMENT EXECUTE FUNCTION sales_target_truncated();

SELECT sales_target_figures_rebuild() WHERE current_setting('erp.fill_sales_target_figures') = 'true';
