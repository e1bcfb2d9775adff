-- The billing-visit benchmark's data: :visits billing visits (completed) by
-- :sales sales persons over 400 days, each to one of :customers customers,
-- every customer with three open invoices; so about three lines per visit.
-- Loaded once into the template database, then analysed.
--   psql -v visits=300000 -v sales=100 -v customers=20000 -v hash=<bcrypt hash> \
--     -v admin_email=<address> -f bench/lhpp_sales_seed.sql
\set ON_ERROR_STOP 1
BEGIN;
INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('LHPP bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');
INSERT INTO employees (employee_number, name)
SELECT 'EMP-LS-' || g, 'Bench sales ' || g FROM generate_series(1, :sales) g;
INSERT INTO customers (code, name, address)
SELECT 'LSC-' || g, 'Billing customer ' || g, 'Jl. Tagih ' || g FROM generate_series(1, :customers) g;

CREATE TEMP TABLE bench_ref AS
SELECT (SELECT min(id) FROM customers WHERE code LIKE 'LSC-%') AS customer0,
       (SELECT min(id) FROM employees WHERE employee_number LIKE 'EMP-LS-%') AS sales0;

INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, subtotal,
                      total_amount, paid_amount, remaining_amount)
SELECT 'INV-LS-' || c.g || '-' || k, r.customer0 + c.g - 1, DATE '2026-06-01',
       DATE '2026-07-01', 'unpaid', 100000, 100000, 0, 100000
FROM generate_series(1, :customers) c(g), generate_series(1, 3) k, bench_ref r;

-- Visit v: sales person v % sales on day (v / sales) % 400 before 2026-11-30.
INSERT INTO sales_visits (sales_id, customer_id, visit_date, purpose, status, visit_type,
                          scheduled_by)
SELECT r.sales0 + v % :sales, r.customer0 + v % :customers,
       DATE '2026-11-30' - ((v / :sales) % 400)::int, 'tagih', 'completed', 'billing',
       r.sales0 + v % :sales
FROM generate_series(0, :visits - 1) v, bench_ref r;
COMMIT;
VACUUM ANALYZE;
