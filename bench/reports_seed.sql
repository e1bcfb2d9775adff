-- The volume data of bench/reports.sh, loaded once into a freshly migrated
-- template database:
--   psql -v orders=500000 -v customers=100000 -v card=300000 -v payments=1000000 \
--        -v cashbook=200000 -v hash=<bcrypt hash> -v admin_email=<address> \
--        -v clerk_email=<address> -f bench/reports_seed.sql
-- 10 stores with a warehouse each; orders of 4 lines over two years, one in 11
-- without a store, 1 in 20 cancelled; 5,000 products; one product with `card`
-- stock movements beside 200,000 of the others; invoices, purchase orders,
-- payments (against invoices and orders) and the cash book. The clerk works in
-- the first store and holds every report permission. Triggers are off for this
-- session only (session_replication_role).
\set ON_ERROR_STOP on
SET session_replication_role = replica;
BEGIN;

INSERT INTO warehouses (code, name)
SELECT 'RPW-' || g, 'Reports bench warehouse ' || g FROM generate_series(1, 10) AS g;
INSERT INTO stores (code, name, warehouse_id)
SELECT 'RPS-' || substr(w.code, 5), 'Reports bench store ' || substr(w.code, 5), w.id
FROM warehouses w WHERE w.code LIKE 'RPW-%';

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access,
                   permissions)
VALUES ('Reports bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp', NULL),
       ('Reports bench clerk', :'clerk_email', now(), :'hash', 'employee', true, 'erp',
        '{"sales.reports.view": true, "finance.reports.view": true, "inventory.stock.view": true,
          "finance.cashflows.export": true}');
INSERT INTO store_users (store_id, user_id)
SELECT s.id, u.id FROM stores s, users u WHERE s.code = 'RPS-1' AND u.email = :'clerk_email';

INSERT INTO customers (code, name)
SELECT 'C' || lpad(g::text, 7, '0'), 'Customer ' || g FROM generate_series(1, :customers) AS g;
INSERT INTO products (code, name, purchase_price, selling_price)
SELECT 'P' || lpad(g::text, 5, '0'), 'Product ' || g, 1000 + g % 500, 1500 + g % 700
FROM generate_series(1, 5000) AS g;
INSERT INTO suppliers (code, name)
SELECT 'S' || lpad(g::text, 5, '0'), 'Supplier ' || g FROM generate_series(1, 1000) AS g;

CREATE TEMP TABLE ids AS
SELECT (SELECT min(id) FROM customers) AS c0, (SELECT min(id) FROM products) AS p0,
       (SELECT min(id) FROM suppliers) AS s0,
       (SELECT array_agg(id ORDER BY id) FROM stores WHERE code LIKE 'RPS-%') AS stores,
       (SELECT array_agg(id ORDER BY id) FROM warehouses WHERE code LIKE 'RPW-%') AS whs;

-- Past their confirm cascade (points claimed), so that the start-up replay
-- leaves them alone.
INSERT INTO sales_orders (so_number, customer_id, order_date, status, store_id, subtotal,
                          discount_amount, total_amount, points_accrued)
SELECT 'RSO-' || g, ids.c0 + (g::bigint * 7919) % :customers, current_date - (g % 730),
       CASE WHEN g % 20 = 0 THEN 'cancelled' WHEN g % 7 = 0 THEN 'draft' ELSE 'confirmed' END,
       CASE WHEN g % 11 = 10 THEN NULL ELSE ids.stores[1 + g % 10] END,
       100000, 1000, 99000, true
FROM generate_series(1, :orders) AS g, ids;
INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, subtotal)
SELECT so.id, ids.p0 + (so.id * 31 + k * 17) % 5000, 1 + k, 10000, 10000 * (1 + k)
FROM sales_orders so, ids, generate_series(0, 3) AS k;

INSERT INTO stocks (product_id, warehouse_id, quantity)
SELECT ids.p0 + p, w, (p * 13 + w) % 50 - 5
FROM ids, generate_series(0, 4999) AS p, unnest(ids.whs) AS w;
INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, quantity,
                             quantity_before, quantity_after, reference_type, reference_id, notes,
                             created_at)
SELECT 'RSM-' || g, CASE WHEN g <= :card THEN ids.p0 ELSE ids.p0 + 1 + g % 4999 END,
       ids.whs[1 + g % 10], 'adjustment', 1, g % 100, g % 100 + 1,
       CASE WHEN g % 3 = 0 THEN 'shipment' END, CASE WHEN g % 3 = 0 THEN g END, 'bench',
       now() - make_interval(mins => g)
FROM generate_series(1, :card + 200000) AS g, ids;

INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, total_amount,
                      paid_amount, remaining_amount)
SELECT 'RIN-' || g, ids.c0 + g % :customers, current_date - (g % 400), current_date - (g % 400) + 30,
       (ARRAY['unpaid', 'partial', 'paid', 'cancelled'])[1 + g % 4], 50000, 20000 * (g % 2), 50000 - 20000 * (g % 2)
FROM generate_series(1, 200000) AS g, ids;
INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, due_date, status,
                             total_amount, paid_amount, remaining_amount)
SELECT 'RPO-' || g, ids.s0 + g % 1000, ids.whs[1 + g % 10], current_date - (g % 700),
       CASE WHEN g % 4 = 0 THEN NULL ELSE current_date - (g % 700) + 45 END,
       (ARRAY['draft', 'approved', 'sent', 'partial', 'received', 'cancelled'])[1 + g % 6],
       300000, 100000 * (g % 3), 300000 - 100000 * (g % 3)
FROM generate_series(1, 100000) AS g, ids;
INSERT INTO purchase_order_items (purchase_order_id, product_id, quantity, received_quantity, subtotal)
SELECT po.id, ids.p0 + (po.id * 7 + k) % 5000, 10, 5 * k, 150000
FROM purchase_orders po, ids, generate_series(0, 1) AS k;

INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, payment_method)
SELECT 'RPY-' || g,
       CASE WHEN g % 5 = 0 THEN 'App\Models\SalesOrder' ELSE 'App\Models\Invoice' END,
       CASE WHEN g % 5 = 0 THEN (SELECT min(id) FROM sales_orders) + g % :orders
            ELSE (SELECT min(id) FROM invoices) + g % 200000 END,
       current_date - (g % 730), 10000 + g % 1000, 'cash'
FROM generate_series(1, :payments) AS g;
INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, store_id)
SELECT 'RCF-' || g, CASE WHEN g % 2 = 0 THEN 'income' ELSE 'expense' END,
       (ARRAY['sales', 'purchase', 'salary', 'operational', 'other'])[1 + g % 5],
       current_date - (g % 730), 5000 + g % 300,
       CASE WHEN g % 11 = 10 THEN NULL ELSE ids.stores[1 + g % 10] END
FROM generate_series(1, :cashbook) AS g, ids;

-- The kept figures, which the triggers left off above did not write.
SELECT sales_order_day_totals_rebuild();
SELECT sales_product_day_totals_rebuild();
SELECT sales_target_figures_rebuild();
SELECT cash_day_totals_rebuild();
SELECT stock_product_totals_rebuild();
COMMIT;
VACUUM ANALYZE;
