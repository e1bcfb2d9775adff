-- The sales-force volume of bench/salesforce.sh, loaded once into a freshly
-- migrated template database:
--   psql -v sales=1000 -v pings=20000000 -v orders=1000000 -v visits=200000 \
--        -v targets=500 -v period=YYYY-MM -v hash=<bcrypt hash> \
--        -v admin_email=<address> -f bench/salesforce_seed.sql
-- SALES sales users each with an employee (50 cities), 10,000 customers over
-- 50 cities, 200 districts, 1,000 sub-districts and 2,000 villages, PINGS
-- location pings spread evenly over the sales people (one every 30 s going
-- back in time), ORDERS orders over the three months around PERIOD in every
-- status and type, VISITS visits likewise, and TARGETS targets of PERIOD over
-- the four levels with sales users as PICs.
\set ON_ERROR_STOP on
BEGIN;

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Sales bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');

INSERT INTO users (name, email, password, role, is_active)
SELECT 'Bench sales ' || g, 'bench-sales-' || g || '@bench.example.com', :'hash', 'sales', true
FROM generate_series(1, :sales) AS g;

INSERT INTO employees (employee_number, user_id, name, email, department, city)
SELECT 'BSF-' || lpad(g::text, 5, '0'), u.id, u.name, u.email, 'sales', 'Kota Bench ' || (g % 50)
FROM generate_series(1, :sales) AS g
JOIN users u ON u.email = 'bench-sales-' || g || '@bench.example.com';

INSERT INTO customers (code, name, city, address, kecamatan, kelurahan, desa, assigned_sales_id)
SELECT 'BSC-' || lpad(g::text, 6, '0'), 'Bench customer ' || g, 'Kota Bench ' || (g % 50),
       'Jl. Bench ' || g, 'Kec ' || (g % 200), 'Kel ' || (g % 1000),
       CASE WHEN g % 10 = 0 THEN NULL ELSE 'Desa ' || (g % 2000) END,
       (SELECT min(id) FROM employees) + (g % :sales)
FROM generate_series(1, 10000) AS g;

COMMIT;

-- Pings outside a transaction: one statement, committed on its own.
SELECT min(id) AS first_employee FROM employees \gset
SELECT (:pings / :sales)::int AS per_sales \gset
INSERT INTO sales_locations (sales_id, latitude, longitude, accuracy, speed, heading, battery_level,
                             recorded_at, created_at, updated_at)
SELECT :first_employee + s, -6 - (g % 1000) / 1000.0, 106 + (g % 997) / 1000.0, 5, 0, 0, 80,
       now() - make_interval(secs => g * 30), now(), now()
FROM generate_series(0, :sales - 1) AS s, generate_series(1, :per_sales) AS g;

BEGIN;
SELECT min(id) AS first_customer FROM customers WHERE code LIKE 'BSC-%' \gset
SELECT to_date(:'period' || '-01', 'YYYY-MM-DD') AS month_start \gset
INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount,
                          remaining_amount, sales_id, shipping_address)
SELECT 'BSO-' || g, :first_customer + (g::bigint * 7919) % 10000,
       :'month_start'::date - 31 + (g % 92),
       (ARRAY['draft', 'confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid',
              'cancelled'])[1 + g % 8],
       CASE WHEN g % 10 = 0 THEN 'pos' ELSE 'regular' END,
       1000 + (g % 500) * 100, 0, :first_employee + g % :sales, 'Jl. Kirim ' || (g % 3000)
FROM generate_series(1, :orders) AS g;

INSERT INTO sales_visits (sales_id, customer_id, visit_date, purpose, status, visit_type,
                          scheduled_by)
SELECT :first_employee + g % :sales, :first_customer + (g::bigint * 104729) % 10000,
       :'month_start'::date - 31 + (g % 92), 'Bench',
       (ARRAY['planned', 'in_progress', 'completed', 'completed'])[1 + g % 4], 'routine',
       :first_employee + g % :sales
FROM generate_series(1, :visits) AS g;

INSERT INTO sales_targets (period, role_level, user_id, scope_level, scope_name, target_amount,
                           target_orders, target_visits)
SELECT :'period', l.role_level, u.id, l.scope_level,
       CASE l.role_level WHEN 'gm' THEN 'Kota Bench ' || (g % 50)
                         WHEN 'bm' THEN 'Kec ' || (g % 200)
                         WHEN 'spv' THEN 'Kel ' || (g % 1000)
                         ELSE 'Desa ' || (g % 2000) END,
       50000000, 100, 50
FROM generate_series(1, :targets) AS g
JOIN LATERAL (SELECT (ARRAY['gm', 'bm', 'spv', 'sales'])[1 + g % 4] AS role_level,
                     (ARRAY['kota', 'kecamatan', 'kelurahan', 'desa'])[1 + g % 4] AS scope_level) l
  ON true
JOIN users u ON u.email = 'bench-sales-' || (1 + g % :sales) || '@bench.example.com';
COMMIT;

VACUUM ANALYZE;
