-- The dashboards' per-product figures, kept as order lines are written:
-- the quantity, subtotal and number of lines per order date and product of
-- the lines of orders that are not cancelled, and the same per month. The
-- point-of-sale dashboard reads days; the top products and the sales by
-- category read a month's rows (one per product and session where the days
-- hold up to one per day) and join the product and category as they are now.
-- Rows per writing session, as the day totals: two tills selling one product
-- never wait on one kept row.
-- Filled by its rebuild below only when created here: a database that
-- already keeps it is kept right by its triggers.
SELECT set_config('erp.fill_sales_product_day_totals', (to_regclass('sales_product_day_totals') IS NULL)::text, true);
CREATE TABLE IF NOT EXISTS sales_product_day_totals (
  order_date date    NOT NULL,
  product_id bigint  NOT NULL,
  writer     integer NOT NULL,
  quantity   numeric NOT NULL DEFAULT 0,
  subtotal   numeric NOT NULL DEFAULT 0,
  lines      bigint  NOT NULL DEFAULT 0,
  PRIMARY KEY (order_date, product_id, writer)
);

-- month is the first day of the order dates' month.
CREATE TABLE IF NOT EXISTS sales_product_month_totals (
  month      date    NOT NULL,
  product_id bigint  NOT NULL,
  writer     integer NOT NULL,
  quantity   numeric NOT NULL DEFAULT 0,
  subtotal   numeric NOT NULL DEFAULT 0,
  lines      bigint  NOT NULL DEFAULT 0,
  PRIMARY KEY (month, product_id, writer)
);

DO $$ BEGIN
  IF to_regtype('sales_product_day_fact') IS NULL THEN
    CREATE TYPE sales_product_day_fact AS
      (order_date date, product_id bigint, quantity numeric, subtotal numeric, lines bigint);
  END IF;
END $$;

-- One statement's signed differences, to the day rows and to the month rows
-- in one statement; keys whose differences cancel write nothing, so a write
-- that moves no figure takes no kept row, and a date moved within its month
-- no month row. PL/pgSQL keeps the statement's plan for the session.
CREATE OR REPLACE FUNCTION sales_product_day_totals_add(facts sales_product_day_fact[]) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  WITH d AS MATERIALIZED (
    SELECT x.order_date, x.product_id, sum(x.quantity) AS quantity, sum(x.subtotal) AS subtotal,
           sum(x.lines) AS lines
    FROM unnest(facts) x GROUP BY x.order_date, x.product_id),
  days AS (
    INSERT INTO sales_product_day_totals AS k (order_date, product_id, writer, quantity, subtotal, lines)
    SELECT d.order_date, d.product_id, pg_backend_pid(), d.quantity, d.subtotal, d.lines FROM d
    WHERE d.quantity <> 0 OR d.subtotal <> 0 OR d.lines <> 0 ORDER BY 1, 2
    ON CONFLICT (order_date, product_id, writer) DO UPDATE
      SET quantity = k.quantity + EXCLUDED.quantity, subtotal = k.subtotal + EXCLUDED.subtotal,
          lines = k.lines + EXCLUDED.lines)
  INSERT INTO sales_product_month_totals AS k (month, product_id, writer, quantity, subtotal, lines)
  SELECT date_trunc('month', d.order_date::timestamp)::date, d.product_id, pg_backend_pid(),
         sum(d.quantity), sum(d.subtotal), sum(d.lines)
  FROM d GROUP BY 1, 2
  HAVING sum(d.quantity) <> 0 OR sum(d.subtotal) <> 0 OR sum(d.lines) <> 0 ORDER BY 1, 2
  ON CONFLICT (month, product_id, writer) DO UPDATE
    SET quantity = k.quantity + EXCLUDED.quantity, subtotal = k.subtotal + EXCLUDED.subtotal,
        lines = k.lines + EXCLUDED.lines;
END $$;

-- Lines written: counted under their order's date while the order is not
-- cancelled. A line whose order is already gone (deleted by the same
-- statement through the cascade) was taken out when the order went.
CREATE OR REPLACE FUNCTION sales_product_day_totals_lines() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    -- Every sale comes this way: added straight, without the differences'
    -- array, which costs the till about half of this trigger.
    WITH d AS MATERIALIZED (
      SELECT so.order_date, n.product_id, sum(n.quantity) AS quantity, sum(n.subtotal) AS subtotal,
             count(*) AS lines
      FROM came n JOIN sales_orders so ON so.id = n.sales_order_id WHERE so.status <> 'cancelled'
      GROUP BY 1, 2),
    days AS (
      INSERT INTO sales_product_day_totals AS k (order_date, product_id, writer, quantity, subtotal, lines)
      SELECT d.order_date, d.product_id, pg_backend_pid(), d.quantity, d.subtotal, d.lines FROM d
      ORDER BY 1, 2
      ON CONFLICT (order_date, product_id, writer) DO UPDATE
        SET quantity = k.quantity + EXCLUDED.quantity, subtotal = k.subtotal + EXCLUDED.subtotal,
            lines = k.lines + EXCLUDED.lines)
    INSERT INTO sales_product_month_totals AS k (month, product_id, writer, quantity, subtotal, lines)
    SELECT date_trunc('month', d.order_date::timestamp)::date, d.product_id, pg_backend_pid(),
           sum(d.quantity), sum(d.subtotal), sum(d.lines)
    FROM d GROUP BY 1, 2 ORDER BY 1, 2
    ON CONFLICT (month, product_id, writer) DO UPDATE
      SET quantity = k.quantity + EXCLUDED.quantity, subtotal = k.subtotal + EXCLUDED.subtotal,
          lines = k.lines + EXCLUDED.lines;
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM sales_product_day_totals_add(ARRAY(
      SELECT ROW(so.order_date, o.product_id, -o.quantity, -o.subtotal, -1)::sales_product_day_fact
      FROM gone o JOIN sales_orders so ON so.id = o.sales_order_id WHERE so.status <> 'cancelled'));
  ELSE
    PERFORM sales_product_day_totals_add(ARRAY(
      SELECT ROW(so.order_date, o.product_id, -o.quantity, -o.subtotal, -1)::sales_product_day_fact
      FROM gone o JOIN sales_orders so ON so.id = o.sales_order_id WHERE so.status <> 'cancelled'
      UNION ALL
      SELECT ROW(so.order_date, n.product_id, n.quantity, n.subtotal, 1)::sales_product_day_fact
      FROM came n JOIN sales_orders so ON so.id = n.sales_order_id WHERE so.status <> 'cancelled'));
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER sales_product_day_totals_insert AFTER INSERT ON sales_order_items
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_product_day_totals_lines();
CREATE OR REPLACE TRIGGER sales_product_day_totals_update AFTER UPDATE ON sales_order_items
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_product_day_totals_lines();
CREATE OR REPLACE TRIGGER sales_product_day_totals_delete AFTER DELETE ON sales_order_items
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION sales_product_day_totals_lines();

-- Orders cancelled, restored or moved to another date take their lines out of
-- the old date and into the new one. A new order has no lines yet.
CREATE OR REPLACE FUNCTION sales_product_day_totals_orders() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- Most order writes (payment, delivery) move neither; they stop here. A
  -- set difference, not a join: under EXISTS a join plans for an early match
  -- and rescans one transition table per row of the other when none comes,
  -- which made a bulk update of many orders quadratic. A cancelled order's
  -- date counts for nothing, so it is left out of the compared row.
  IF NOT EXISTS (SELECT id, status = 'cancelled', CASE WHEN status <> 'cancelled' THEN order_date END
                 FROM gone
                 EXCEPT SELECT id, status = 'cancelled',
                   CASE WHEN status <> 'cancelled' THEN order_date END
                 FROM came) THEN
    RETURN NULL;
  END IF;
  PERFORM sales_product_day_totals_add(ARRAY(
    SELECT ROW(o.order_date, i.product_id, -i.quantity, -i.subtotal, -1)::sales_product_day_fact
    FROM gone o JOIN came n ON n.id = o.id JOIN sales_order_items i ON i.sales_order_id = o.id
    WHERE o.status <> 'cancelled' AND (n.status = 'cancelled' OR n.order_date <> o.order_date)
    UNION ALL
    SELECT ROW(n.order_date, i.product_id, i.quantity, i.subtotal, 1)::sales_product_day_fact
    FROM gone o JOIN came n ON n.id = o.id JOIN sales_order_items i ON i.sales_order_id = n.id
    WHERE n.status <> 'cancelled' AND (o.status = 'cancelled' OR n.order_date <> o.order_date)));
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER sales_product_day_totals_update AFTER UPDATE ON sales_orders
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_product_day_totals_orders();

-- A deleted order takes its lines out before they go: the cascade deletes
-- them after the order, when their order can no longer be read.
CREATE OR REPLACE FUNCTION sales_product_day_totals_order_gone() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM sales_product_day_totals_add(ARRAY(
    SELECT ROW(OLD.order_date, i.product_id, -i.quantity, -i.subtotal, -1)::sales_product_day_fact
    FROM sales_order_items i WHERE i.sales_order_id = OLD.id));
  RETURN OLD;
END $$;
CREATE OR REPLACE TRIGGER sales_product_day_totals_order_gone BEFORE DELETE ON sales_orders
  FOR EACH ROW WHEN (OLD.status <> 'cancelled') EXECUTE FUNCTION sales_product_day_totals_order_gone();

-- From the lines themselves: the backfill below, and loaders that write
-- orders or lines with triggers off. Both levels; the months from the days
-- just written. Written in date order, as the triggers write them, so a
-- month's rows lie together.
CREATE OR REPLACE FUNCTION sales_product_day_totals_rebuild() RETURNS void LANGUAGE sql AS $$
  LOCK TABLE sales_orders, sales_order_items IN SHARE MODE;
  DELETE FROM sales_product_day_totals;
  DELETE FROM sales_product_month_totals;
  INSERT INTO sales_product_day_totals (order_date, product_id, writer, quantity, subtotal, lines)
  SELECT so.order_date, i.product_id, 0, sum(i.quantity), sum(i.subtotal), count(*)
  FROM sales_order_items i JOIN sales_orders so ON so.id = i.sales_order_id
  WHERE so.status <> 'cancelled' GROUP BY 1, 2 ORDER BY 1, 2;
  INSERT INTO sales_product_month_totals (month, product_id, writer, quantity, subtotal, lines)
  SELECT date_trunc('month', order_date::timestamp)::date, product_id, 0, sum(quantity),
         sum(subtotal), sum(lines)
  FROM sales_product_day_totals GROUP BY 1, 2 ORDER BY 1, 2;
$$;

-- Either truncation leaves no line.
CREATE OR REPLACE FUNCTION sales_product_day_totals_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sales_product_day_totals;
  DELETE FROM sales_product_month_totals;
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER sales_product_day_totals_truncate AFTER TRUNCATE ON sales_order_items
  FOR EACH STATEMENT EXECUTE FUNCTION sales_product_day_totals_truncate();
CREATE OR REPLACE TRIGGER sales_product_day_totals_truncate AFTER TRUNCATE ON sales_orders
  FOR EACH STATEMENT EXECUTE FUNCTION sales_product_day_totals_truncate();

SELECT sales_product_day_totals_rebuild() WHERE current_setting('erp.fill_sales_product_day_totals') = 'true';
