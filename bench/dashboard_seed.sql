-- The volume data of bench/dashboard.sh, loaded once into a freshly migrated
-- template database:
--   psql -v orders=1000000 -v invoices=300000 -v products=50000 -v logs=2000000 \
--        -v customers=200000 -v visits=100000 -v hash=<bcrypt hash> \
--        -v admin_email=<address> -f bench/dashboard_seed.sql
-- 5 warehouses and 20 stores (four each); 10 users with the dashboard
-- permissions, user k in stores 2k-1 and 2k (ten store scopes); products in
-- 40 categories with a stock row in every warehouse (one in 50 without any),
-- each row's quantity put there by an opening adjustment; orders of two lines
-- over two years and a few days ahead in every status and order type,
-- invoices with a payment of each paid amount, purchase orders, the cash book,
-- the activity log, customers created over two years, 500 employees with
-- today's attendance and leaves, visits over 200 days, sales activities and
-- 60 days of galon sales. Money and stock keep tests/fault/money_invariants.sql.
-- Triggers are off for this session only (session_replication_role).
\set ON_ERROR_STOP on
SET session_replication_role = replica;
BEGIN;

INSERT INTO warehouses (code, name)
SELECT 'DBW-' || g, 'Dashboard bench warehouse ' || g FROM generate_series(1, 5) AS g;
INSERT INTO stores (code, name, warehouse_id)
SELECT 'DBS-' || g, 'Dashboard bench store ' || g, w.id
FROM generate_series(1, 20) AS g JOIN warehouses w ON w.code = 'DBW-' || (1 + (g - 1) % 5);

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access,
                   permissions)
VALUES ('Dashboard bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp', NULL);
INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access,
                   permissions)
SELECT 'Dashboard bench viewer ' || k, 'dash-scope-' || k || '@bench.example.com', now(), :'hash',
       'employee', true, 'erp', '{"dashboard.view": true, "dashboard.pos.view": true}'
FROM generate_series(1, 10) AS k;
INSERT INTO store_users (store_id, user_id)
SELECT s.id, u.id FROM generate_series(1, 10) AS k, generate_series(0, 1) AS j
JOIN stores s ON true JOIN users u ON true
WHERE s.code = 'DBS-' || (2 * k - j) AND u.email = 'dash-scope-' || k || '@bench.example.com';

INSERT INTO categories (name) SELECT 'Kategori ' || g FROM generate_series(1, 40) AS g;
INSERT INTO suppliers (code, name)
SELECT 'DBP-' || lpad(g::text, 5, '0'), 'Supplier ' || g FROM generate_series(1, 500) AS g;
INSERT INTO customers (code, name, city, created_at)
SELECT 'DBC-' || lpad(g::text, 7, '0'), 'Customer ' || g, 'Kota ' || (g % 50),
       now() - make_interval(mins => g * 5)
FROM generate_series(1, :customers) AS g;
INSERT INTO products (code, name, category_id, purchase_price, selling_price, min_stock, is_active)
SELECT 'DBPR-' || lpad(g::text, 6, '0'), 'Product ' || (g % 45000),
       (SELECT min(id) FROM categories) + g % 40, 1000 + g % 500, 1500 + g % 700, g % 20,
       g % 25 <> 0
FROM generate_series(1, :products) AS g;

CREATE TEMP TABLE ids AS
SELECT (SELECT min(id) FROM customers WHERE code LIKE 'DBC-%') AS c0,
       (SELECT min(id) FROM products WHERE code LIKE 'DBPR-%') AS p0,
       (SELECT min(id) FROM suppliers WHERE code LIKE 'DBP-%') AS s0,
       (SELECT array_agg(id ORDER BY id) FROM stores WHERE code LIKE 'DBS-%') AS stores,
       (SELECT array_agg(id ORDER BY id) FROM warehouses WHERE code LIKE 'DBW-%') AS whs;

INSERT INTO stocks (product_id, warehouse_id, quantity)
SELECT ids.p0 + p, w, (p * 13 + w) % 60 - 5
FROM ids, generate_series(0, :products - 1) AS p, unnest(ids.whs) AS w
WHERE p % 50 <> 49;
-- Each row's quantity came from an opening adjustment two years back, so that
-- a row holds what its movements put there.
INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, quantity,
                             quantity_before, quantity_after, notes, created_at, updated_at)
SELECT 'DMV-' || s.id, s.product_id, s.warehouse_id, 'adjustment', abs(s.quantity), 0, s.quantity,
       'Opening stock', now() - interval '2 years', now() - interval '2 years'
FROM stocks s, ids
WHERE s.product_id >= ids.p0 AND s.quantity <> 0
ORDER BY s.id;

-- Past their confirm cascade (points claimed), so that the start-up replay
-- leaves them alone. Order g is dated g % 730 days back; one in 500 lies up to
-- nine days ahead.
INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, store_id,
                          subtotal, total_amount, points_accrued, created_at)
SELECT 'DSO-' || g, ids.c0 + (g::bigint * 7919) % :customers,
       CASE WHEN g % 500 = 0 THEN current_date + g % 10 ELSE current_date - g % 730 END,
       (ARRAY['draft', 'pending_approval', 'confirmed', 'picking', 'shipped', 'delivered',
              'delivered', 'delivered', 'invoiced', 'cancelled'])[1 + g % 10],
       (ARRAY['regular', 'pos', 'pos', 'consignment'])[1 + g % 4],
       ids.stores[1 + g % 20], 100000 + g % 1000, 99000 + g % 1000, true,
       (current_date - g % 730) + make_interval(secs => g % 86400)
FROM generate_series(1, :orders) AS g, ids;
INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, subtotal)
SELECT so.id, ids.p0 + (so.id * 31 + k * 17) % :products, 1 + k, 10000, 10000 * (1 + k)
FROM sales_orders so, ids, generate_series(0, 1) AS k;

-- The paid amount follows the status (a partial invoice holds 20,000 of its
-- 50,000), and each paid amount is one payment on the invoice's day.
INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, total_amount,
                      paid_amount, remaining_amount)
SELECT 'DIN-' || g, ids.c0 + g % :customers, current_date - g % 400,
       current_date - g % 400 + 30,
       (ARRAY['unpaid', 'partial', 'paid', 'paid', 'cancelled'])[1 + g % 5], 50000,
       a.paid, 50000 - a.paid
FROM generate_series(1, :invoices) AS g, ids,
     LATERAL (SELECT (ARRAY[0, 20000, 50000, 50000, 0])[1 + g % 5] AS paid) a;
INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, payment_method)
SELECT 'DPY-' || i.id, 'App\Models\Invoice', i.id, i.invoice_date, i.paid_amount, 'cash'
FROM invoices i
WHERE i.invoice_number LIKE 'DIN-%' AND i.paid_amount > 0
ORDER BY i.id;
INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, status,
                             total_amount, paid_amount, remaining_amount)
SELECT 'DPO-' || g, ids.s0 + g % 500, ids.whs[1 + g % 5], current_date - g % 700,
       (ARRAY['draft', 'approved', 'sent', 'partial', 'received', 'cancelled'])[1 + g % 6],
       300000, 100000 * (g % 3), 300000 - 100000 * (g % 3)
FROM generate_series(1, 30000) AS g, ids;
INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, store_id)
SELECT 'DCF-' || g, CASE WHEN g % 2 = 0 THEN 'income' ELSE 'expense' END,
       (ARRAY['sales', 'purchase', 'salary', 'operational', 'other'])[1 + g % 5],
       current_date - g % 730, 5000 + g % 300, ids.stores[1 + g % 20]
FROM generate_series(1, 50000) AS g, ids;

INSERT INTO activity_logs (module, action, description, created_at)
SELECT (ARRAY['sales', 'inventory', 'finance', 'auth'])[1 + g % 4], 'update', 'bench row ' || g,
       now() - make_interval(secs => g * 30)
FROM generate_series(1, :logs) AS g;

INSERT INTO employees (employee_number, name, department, is_active)
SELECT 'DBE-' || lpad(g::text, 4, '0'), 'Pegawai ' || g, 'sales', g % 10 <> 0
FROM generate_series(1, 500) AS g;
INSERT INTO attendances (employee_id, attendance_date, status)
SELECT e.id, current_date - d, (ARRAY['present', 'late', 'absent', 'wfh', 'leave'])[1 + (e.id + d) % 5]
FROM employees e, generate_series(0, 29) AS d WHERE e.employee_number LIKE 'DBE-%';
INSERT INTO leaves (employee_id, leave_type, start_date, end_date, status)
SELECT e.id, 'annual', current_date + 5, current_date + 6,
       (ARRAY['pending', 'approved', 'rejected'])[1 + e.id % 3]
FROM employees e WHERE e.employee_number LIKE 'DBE-%';
INSERT INTO sales_visits (sales_id, customer_id, visit_date, status)
SELECT (SELECT min(id) FROM employees WHERE employee_number LIKE 'DBE-%') + g % 500,
       ids.c0 + g % :customers, current_date - g % 200,
       (ARRAY['planned', 'in_progress', 'completed', 'completed', 'cancelled'])[1 + g % 5]
FROM generate_series(1, :visits) AS g, ids;
INSERT INTO sales_activities (sales_id, activity_type, result)
SELECT (SELECT min(id) FROM employees WHERE employee_number LIKE 'DBE-%') + g % 500, 'call',
       CASE WHEN g % 3 = 0 THEN NULL ELSE 'ok' END
FROM generate_series(1, 20000) AS g;
INSERT INTO galon_transactions (transaction_number, customer_id, type, fulfillment_mode, quantity,
                                unit_price, status, store_id, created_at)
SELECT 'DGT-' || g, ids.c0 + g % :customers, 'refill', 'pickup', 1 + g % 3, 5000,
       CASE WHEN g % 10 = 0 THEN 'cancelled' ELSE 'completed' END, ids.stores[1 + g % 20],
       now() - make_interval(mins => g * 3)
FROM generate_series(1, 30000) AS g, ids;

-- The kept figures, which the triggers left off above did not write.
SELECT sales_order_day_totals_rebuild();
SELECT sales_product_day_totals_rebuild();
SELECT sales_target_figures_rebuild();
SELECT cash_day_totals_rebuild();
SELECT stock_product_totals_rebuild();
COMMIT;
VACUUM ANALYZE;
