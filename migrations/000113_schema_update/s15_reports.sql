-- The dashboards' sales figures, kept as orders are written: the sum and the
-- number of orders per order date and status, so a month, today or the year's
-- trend sums a few rows a day instead of reading every order. Each writing
-- session adds to rows of its own (its backend process id), so two tills
-- selling at once never wait on one kept row; rows rebuilt in one go carry 0.
CREATE TABLE sales_order_day_totals (
  order_date   date    NOT NULL,
  status       text    NOT NULL,
  writer       integer NOT NULL,
  total_amount numeric NOT NULL DEFAULT 0,
  orders       bigint  NOT NULL DEFAULT 0,
  PRIMARY KEY (order_date, status, writer)
);
CREATE INDEX sales_order_day_totals_status_idx ON sales_order_day_totals (status)
  INCLUDE (orders);

-- One statement's changed orders as signed differences: what they held before
-- goes out, what they hold now comes in; rows whose differences cancel write
-- nothing, so an update that moves no figure takes no kept row.
CREATE FUNCTION sales_order_day_totals_apply() RETURNS trigger LANGUAGE plpgsql AS $$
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

CREATE TRIGGER sales_order_day_totals_insert AFTER INSERT ON sales_orders
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_apply();
CREATE TRIGGER sales_order_day_totals_update AFTER UPDATE ON sales_orders
  REFERENCING OLD TABLE AS gone NEW TABLE AS came
  FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_apply();
CREATE TRIGGER sales_order_day_totals_delete AFTER DELETE ON sales_orders
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_apply();

-- From the orders themselves: the backfill below, and loaders that write
-- orders with triggers off.
CREATE FUNCTION sales_order_day_totals_rebuild() RETURNS void LANGUAGE sql AS $$
  LOCK TABLE sales_orders IN SHARE MODE;
  DELETE FROM sales_order_day_totals;
  INSERT INTO sales_order_day_totals (order_date, status, writer, total_amount, orders)
  SELECT order_date, status, 0, sum(total_amount), count(*) FROM sales_orders GROUP BY 1, 2;
$$;

CREATE FUNCTION sales_order_day_totals_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sales_order_day_totals;
  RETURN NULL;
END $$;
CREATE TRIGGER sales_order_day_totals_truncate AFTER TRUNCATE ON sales_orders
  FOR EACH STATEMENT EXECUTE FUNCTION sales_order_day_totals_truncate();

SELECT sales_order_day_totals_rebuild();
