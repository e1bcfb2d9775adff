-- The dashboards' per-product stock figures, kept as stock rows are written:
-- per product the sum of every row's quantity and of its rows above 0, the
-- number of rows, of rows above 0 and of rows at or below the product's
-- minimum. The low-stock count and list, the stock value and its top list sum
-- a row or two per product instead of every warehouse's row.
--
-- A product's figures may lie in several rows. A write adds its differences
-- to the rows it can lock at once (skipping those another open write holds)
-- and puts back one row: two tills selling one product from two warehouses
-- never wait on a kept row, and a product keeps one row plus one per write
-- still open. Nothing is unique, so no insert waits on another's either.
-- Filled by its rebuild below only when created here: a database that
-- already keeps it is kept right by its triggers.
SELECT set_config('erp.fill_stock_product_totals', (to_regclass('stock_product_totals') IS NULL)::text, true);
CREATE TABLE IF NOT EXISTS stock_product_totals (
  product_id   bigint  NOT NULL,
  quantity     numeric NOT NULL,
  stocked      numeric NOT NULL,
  rows         integer NOT NULL,
  stocked_rows integer NOT NULL,
  low_rows     integer NOT NULL
);
CREATE INDEX IF NOT EXISTS stock_product_totals_product_idx ON stock_product_totals (product_id);

DO $$ BEGIN
  IF to_regtype('stock_product_fact') IS NULL THEN
    CREATE TYPE stock_product_fact AS (product_id bigint, quantity numeric, sign integer);
  END IF;
END $$;

-- One statement's rows as signed facts: a row that went counts -1, one that
-- came +1, each at or below its product's minimum as it reads now (a change
-- of a minimum, below, waits for the writes of the product's rows that are
-- open and holds off those that come after it).
CREATE OR REPLACE FUNCTION stock_product_totals_add(facts stock_product_fact[]) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF cardinality(facts) = 0 THEN
    RETURN;
  END IF;
  WITH m AS MATERIALIZED (
    SELECT p.id, p.min_stock FROM products p
    WHERE p.id IN (SELECT f.product_id FROM unnest(facts) f)
  ), d AS MATERIALIZED (
    SELECT f.product_id, sum(f.sign * f.quantity) AS quantity,
           sum(CASE WHEN f.quantity > 0 THEN f.sign * f.quantity ELSE 0 END) AS stocked,
           sum(f.sign)::integer AS rows,
           sum(CASE WHEN f.quantity > 0 THEN f.sign ELSE 0 END)::integer AS stocked_rows,
           sum(CASE WHEN f.quantity <= m.min_stock THEN f.sign ELSE 0 END)::integer AS low_rows
    FROM unnest(facts) f JOIN m ON m.id = f.product_id GROUP BY f.product_id
  ), moved AS (
    SELECT * FROM d WHERE quantity <> 0 OR stocked <> 0 OR rows <> 0 OR stocked_rows <> 0
      OR low_rows <> 0
  ), folded AS (
    DELETE FROM stock_product_totals k WHERE k.ctid = ANY (ARRAY(
      SELECT t.ctid FROM stock_product_totals t WHERE t.product_id IN (SELECT product_id FROM moved)
      FOR UPDATE SKIP LOCKED))
    RETURNING k.product_id, k.quantity, k.stocked, k.rows, k.stocked_rows, k.low_rows
  )
  INSERT INTO stock_product_totals (product_id, quantity, stocked, rows, stocked_rows, low_rows)
  SELECT x.product_id, sum(x.quantity), sum(x.stocked), sum(x.rows), sum(x.stocked_rows),
         sum(x.low_rows)
  FROM (SELECT * FROM moved UNION ALL SELECT * FROM folded) x GROUP BY x.product_id;
END $$;

CREATE OR REPLACE FUNCTION stock_product_totals_stocks() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM stock_product_totals_add(ARRAY(
      SELECT ROW(n.product_id, n.quantity, 1)::stock_product_fact FROM came n));
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM stock_product_totals_add(ARRAY(
      SELECT ROW(o.product_id, o.quantity, -1)::stock_product_fact FROM gone o));
  ELSE
    -- Most writes move only the reservation or the stamps: a row that comes
    -- back with its product and quantity cancels out, and such a statement
    -- locks and writes nothing.
    PERFORM stock_product_totals_add(ARRAY(
      SELECT ROW(o.product_id, o.quantity, -1)::stock_product_fact
      FROM (SELECT product_id, quantity FROM gone EXCEPT ALL SELECT product_id, quantity FROM came) o
      UNION ALL
      SELECT ROW(n.product_id, n.quantity, 1)::stock_product_fact
      FROM (SELECT product_id, quantity FROM came EXCEPT ALL SELECT product_id, quantity FROM gone) n));
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE TRIGGER stock_product_totals_insert AFTER INSERT ON stocks
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION stock_product_totals_stocks();
CREATE OR REPLACE TRIGGER stock_product_totals_update AFTER UPDATE ON stocks
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION stock_product_totals_stocks();
CREATE OR REPLACE TRIGGER stock_product_totals_delete AFTER DELETE ON stocks
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION stock_product_totals_stocks();

-- The figures counted from the stock rows themselves, per product: what a
-- recount and the rebuild write (a filter on product_id reaches the rows).
CREATE OR REPLACE VIEW stock_product_figures AS
  SELECT s.product_id, sum(s.quantity) AS quantity,
         COALESCE(sum(s.quantity) FILTER (WHERE s.quantity > 0), 0) AS stocked,
         count(*)::integer AS rows, count(*) FILTER (WHERE s.quantity > 0)::integer AS stocked_rows,
         count(*) FILTER (WHERE s.quantity <= p.min_stock)::integer AS low_rows
  FROM stocks s JOIN products p ON p.id = s.product_id GROUP BY s.product_id;

-- A product's figures from its own stock rows.
CREATE OR REPLACE FUNCTION stock_product_totals_of(ids bigint[]) RETURNS void LANGUAGE sql AS $$
  DELETE FROM stock_product_totals WHERE product_id = ANY (ids);
  INSERT INTO stock_product_totals (product_id, quantity, stocked, rows, stocked_rows, low_rows)
  SELECT product_id, quantity, stocked, rows, stocked_rows, low_rows FROM stock_product_figures
  WHERE product_id = ANY (ids) ORDER BY product_id;
$$;

-- A new minimum recounts the product's rows at or below it. First it locks
-- the product for update, which a new stock row's reference check waits for,
-- and the product's stock rows, which waits for the open writes of them (they
-- counted under the old minimum) and holds off later ones until it commits
-- (they count under the new one); the recount then sees every row as it is.
CREATE OR REPLACE FUNCTION stock_product_totals_minimum() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM products WHERE id = NEW.id FOR UPDATE;
  PERFORM 1 FROM stocks WHERE product_id = NEW.id ORDER BY warehouse_id FOR UPDATE;
  PERFORM stock_product_totals_of(ARRAY[NEW.id]);
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER stock_product_totals_minimum AFTER UPDATE OF min_stock ON products
  FOR EACH ROW WHEN (OLD.min_stock IS DISTINCT FROM NEW.min_stock)
  EXECUTE FUNCTION stock_product_totals_minimum();

-- From the stock rows themselves: the backfill below, and loaders that write
-- stock rows or minimums with triggers off.
CREATE OR REPLACE FUNCTION stock_product_totals_rebuild() RETURNS void LANGUAGE sql AS $$
  LOCK TABLE stocks, products IN SHARE MODE;
  DELETE FROM stock_product_totals;
  INSERT INTO stock_product_totals (product_id, quantity, stocked, rows, stocked_rows, low_rows)
  SELECT product_id, quantity, stocked, rows, stocked_rows, low_rows FROM stock_product_figures
  ORDER BY product_id;
$$;

CREATE OR REPLACE FUNCTION stock_product_totals_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM stock_product_totals;
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER stock_product_totals_truncate AFTER TRUNCATE ON stocks
  FOR EACH STATEMENT EXECUTE FUNCTION stock_product_totals_truncate();

SELECT stock_product_totals_rebuild() WHERE current_setting('erp.fill_stock_product_totals') = 'true';
