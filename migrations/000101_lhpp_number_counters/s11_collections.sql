-- Files the delivery orders dispatched to a driver before collection sheets
-- existed: one sheet per (driver, delivery-order date), numbered by the pair's
-- place among the pairs of its month, each order on the lowest-id sheet of
-- its pair. Then the LHPP counter of every month is raised past the numbers
-- of that form, never lowered. Running it again changes nothing.
INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date, status)
SELECT n.lhpp_number, n.driver_id, n.do_date, 'active'
FROM (
  SELECT p.driver_id, p.do_date,
         'LHPP-' || to_char(p.do_date, 'YYYYMM') || '-' ||
           lpad(p.pos::text, greatest(6, length(p.pos::text)), '0') AS lhpp_number
  FROM (
    SELECT q.driver_id, q.do_date,
           row_number() OVER (PARTITION BY date_trunc('month', q.do_date)
                              ORDER BY q.driver_id, q.do_date) AS pos
    FROM (
      SELECT DISTINCT latest.driver_id, d.do_date
      FROM delivery_orders d
      JOIN sales_orders so ON so.id = d.sales_order_id
      JOIN customers c ON c.id = so.customer_id
      CROSS JOIN LATERAL (
        SELECT x.driver_id FROM dispatches x
        WHERE x.delivery_order_id = d.id AND x.status = 'dispatched' AND x.driver_id IS NOT NULL
        ORDER BY x.id DESC LIMIT 1
      ) latest
    ) q
  ) p
) n
WHERE NOT EXISTS (SELECT 1 FROM lhpp_groups g
                  WHERE g.driver_id = n.driver_id AND g.lhpp_date = n.do_date)
ORDER BY n.lhpp_number
ON CONFLICT (lhpp_number) DO NOTHING;

INSERT INTO lhpp_group_items (group_id, delivery_order_id)
SELECT s.group_id, s.delivery_order_id
FROM (
  SELECT d.id AS delivery_order_id,
         (SELECT min(g.id) FROM lhpp_groups g
          WHERE g.driver_id = latest.driver_id AND g.lhpp_date = d.do_date) AS group_id
  FROM delivery_orders d
  JOIN sales_orders so ON so.id = d.sales_order_id
  JOIN customers c ON c.id = so.customer_id
  CROSS JOIN LATERAL (
    SELECT x.driver_id FROM dispatches x
    WHERE x.delivery_order_id = d.id AND x.status = 'dispatched' AND x.driver_id IS NOT NULL
    ORDER BY x.id DESC LIMIT 1
  ) latest
) s
WHERE s.group_id IS NOT NULL
ORDER BY s.delivery_order_id
ON CONFLICT ON CONSTRAINT lhpp_group_items_do_unique DO NOTHING;

INSERT INTO document_number_sequences (prefix, doc_date, counter)
SELECT 'LHPP', to_date(substr(lhpp_number, 6, 6) || '01', 'YYYYMMDD'),
       max(substr(lhpp_number, 13)::bigint)
FROM lhpp_groups
WHERE lhpp_number ~ '^LHPP-[0-9]{6}-[0-9]{6,18}$'
  AND substr(lhpp_number, 6, 4) <> '0000'
  AND substr(lhpp_number, 10, 2) BETWEEN '01' AND '12'
GROUP BY 1, 2
ON CONFLICT (prefix, doc_date)
  DO UPDATE SET counter = GREATEST(document_number_sequences.counter, EXCLUDED.counter);
