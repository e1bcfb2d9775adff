-- The benchmark's data set: 10,000 products in 20 categories, 5 warehouses
-- each behind a store, a stock row per product and warehouse, 50 warehouse
-- staff, 20 store managers (four per store) and one administrator. Run once
-- on a freshly migrated database with psql -v hash=<bcrypt hash> -v admin_email=<address>.
\set ON_ERROR_STOP on
BEGIN;

INSERT INTO categories (name, description)
SELECT 'Bench category ' || g, 'generated for the benchmark'
FROM generate_series(1, 20) AS g;

INSERT INTO units (name, symbol) VALUES ('Bench piece', 'pcs'), ('Bench box', 'box');

INSERT INTO products (code, name, description, category_id, unit_id,
                      purchase_price, selling_price, min_stock, is_active)
SELECT 'BENCH-' || lpad(g::text, 5, '0'),
       'Bench product ' || g,
       'Product number ' || g || ' of the benchmark catalogue',
       c.ids[1 + g % 20],
       u.ids[1 + g % 2],
       1000 + g % 500,
       1500 + g % 700,
       5,
       true
FROM generate_series(1, 10000) AS g,
     (SELECT array_agg(id ORDER BY id) AS ids FROM categories WHERE name LIKE 'Bench category %') AS c,
     (SELECT array_agg(id ORDER BY id) AS ids FROM units WHERE name LIKE 'Bench %') AS u;

INSERT INTO warehouses (code, name, city)
SELECT 'BWH-' || g, 'Bench warehouse ' || g, 'Bench city'
FROM generate_series(1, 5) AS g;

INSERT INTO stores (code, name, warehouse_id)
SELECT 'BST-' || substr(w.code, 5), 'Bench store ' || substr(w.code, 5), w.id
FROM warehouses w WHERE w.code LIKE 'BWH-%';

INSERT INTO stocks (product_id, warehouse_id, quantity, last_updated_at)
SELECT p.id, w.id, (p.id * 7 + w.id * 13) % 200, now()
FROM products p CROSS JOIN warehouses w
WHERE p.code LIKE 'BENCH-%' AND w.code LIKE 'BWH-%';
-- Each row's opening quantity is its first movement: a stock row holds what
-- its movements put there.
INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, quantity,
                             quantity_before, quantity_after, reference_type, notes)
SELECT 'SM-OPEN-' || s.id, s.product_id, s.warehouse_id, 'adjustment', s.quantity, 0, s.quantity,
       'opening_balance', 'opening balance'
FROM stocks s
JOIN products p ON p.id = s.product_id
JOIN warehouses w ON w.id = s.warehouse_id
WHERE p.code LIKE 'BENCH-%' AND w.code LIKE 'BWH-%';

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
SELECT 'Bench user ' || g, 'bench-user-' || lpad(g::text, 2, '0') || '@bench.example.com', now(),
       :'hash', 'warehouse', true, 'erp'
FROM generate_series(1, 50) AS g;

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');

-- Store managers, four per store, for the authenticated one-row read.
INSERT INTO users (name, email, email_verified_at, password, role, permissions, is_active,
                   application_access)
SELECT 'Bench manager ' || g, 'bench-manager-' || lpad(g::text, 2, '0') || '@bench.example.com',
       now(), :'hash', 'store_manager', '{"inventory.warehouses.view": true}'::jsonb, true, 'erp'
FROM generate_series(1, 20) AS g;

INSERT INTO store_users (store_id, user_id)
SELECT s.ids[1 + (substr(u.email, 15, 2)::int % 5)], u.id
FROM users u, (SELECT array_agg(id ORDER BY id) AS ids FROM stores WHERE code LIKE 'BST-%') AS s
WHERE u.email LIKE 'bench-manager-%';

COMMIT;
ANALYZE;
