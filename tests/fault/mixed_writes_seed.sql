-- The data of the mixed-write load (mixed_writes.py), on a freshly migrated
-- database: six products on hand in two warehouses, each warehouse behind a
-- store, an administrator, sixteen cashiers (app pos) with a store and an open
-- shift each, three customers, a supplier and two employees. Every stock row's
-- opening quantity is its first movement. Ends with the JSON the load reads:
--   psql -tA -v hash=<bcrypt hash> -v password=<password> -f mixed_writes_seed.sql
\set ON_ERROR_STOP on
BEGIN;

INSERT INTO categories (name, description) VALUES ('Mixed category', 'mixed-write load');
INSERT INTO units (name, symbol) VALUES ('Mixed piece', 'mpc');

INSERT INTO products (code, name, category_id, unit_id, purchase_price, selling_price, min_stock,
                      is_active)
SELECT 'MIX-' || g, 'Mixed product ' || g, c.id, u.id, 1000 + g * 100, 2000 + g * 150, 5, true
FROM generate_series(1, 6) AS g,
     (SELECT id FROM categories WHERE name = 'Mixed category') AS c,
     (SELECT id FROM units WHERE name = 'Mixed piece') AS u;

INSERT INTO warehouses (code, name, city)
SELECT 'MWH-' || g, 'Mixed warehouse ' || g, 'Mixed city' FROM generate_series(1, 2) AS g;
INSERT INTO stores (code, name, warehouse_id)
SELECT 'MST-' || substr(code, 5), 'Mixed store ' || substr(code, 5), id
FROM warehouses WHERE code LIKE 'MWH-%';

INSERT INTO stocks (product_id, warehouse_id, quantity, last_updated_at)
SELECT p.id, w.id, 5000, now()
FROM products p CROSS JOIN warehouses w
WHERE p.code LIKE 'MIX-%' AND w.code LIKE 'MWH-%';
INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, quantity,
                             quantity_before, quantity_after, reference_type, notes)
SELECT 'SM-MIXOPEN-' || s.id, s.product_id, s.warehouse_id, 'adjustment', s.quantity, 0, s.quantity,
       'opening_balance', 'opening balance'
FROM stocks s JOIN warehouses w ON w.id = s.warehouse_id
WHERE w.code LIKE 'MWH-%';

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Mixed administrator', 'mixed-admin@fault.example.com', now(), :'hash', 'admin', true, 'erp');
INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
SELECT 'Mixed cashier ' || g, 'mixed-cashier-' || lpad(g::text, 2, '0') || '@fault.example.com',
       now(), :'hash', 'cashier', true, 'pos'
FROM generate_series(1, 16) AS g;
-- Cashiers 1, 3, ... at the first store, 2, 4, ... at the second, each with
-- a float in its drawer for the cash refunds of returns and voids.
INSERT INTO store_users (store_id, user_id)
SELECT s.ids[1 + g % 2], u.id
FROM generate_series(1, 16) AS g
JOIN users u ON u.email = 'mixed-cashier-' || lpad(g::text, 2, '0') || '@fault.example.com',
     (SELECT array_agg(id ORDER BY id) AS ids FROM stores WHERE code LIKE 'MST-%') AS s;
INSERT INTO cashier_shifts (shift_number, cashier_id, store_id, opening_cash)
SELECT 'SHF-MIX-' || u.id, u.id, su.store_id, 100000000
FROM users u JOIN store_users su ON su.user_id = u.id
WHERE u.email LIKE 'mixed-cashier-%';

INSERT INTO customers (code, name, credit_limit, payment_terms)
SELECT 'MIXC-' || g, 'Mixed customer ' || g, 1000000000000, 30 FROM generate_series(1, 3) AS g;
INSERT INTO suppliers (code, name, city) VALUES ('MIXS-1', 'Mixed supplier', 'Mixed city');
INSERT INTO employees (employee_number, name, basic_salary, join_date)
SELECT 'MIXE-' || g, 'Mixed employee ' || g, 5000000, DATE '1999-01-01'
FROM generate_series(1, 2) AS g;
COMMIT;

SELECT json_build_object(
  'password', :'password',
  'admin_email', 'mixed-admin@fault.example.com',
  'tills', (SELECT json_agg(json_build_object('email', u.email, 'shift_id', cs.id, 'store_id', cs.store_id)
                            ORDER BY u.email)
            FROM users u JOIN cashier_shifts cs ON cs.cashier_id = u.id
            WHERE u.email LIKE 'mixed-cashier-%'),
  'product_ids', (SELECT json_agg(id ORDER BY id) FROM products WHERE code LIKE 'MIX-%'),
  'warehouse_ids', (SELECT json_agg(id ORDER BY id) FROM warehouses WHERE code LIKE 'MWH-%'),
  'customer_ids', (SELECT json_agg(id ORDER BY id) FROM customers WHERE code LIKE 'MIXC-%'),
  'supplier_id', (SELECT id FROM suppliers WHERE code = 'MIXS-1'),
  'cash_account_id', (SELECT min(id) FROM cash_accounts WHERE account_type = 'cash' AND is_active),
  'expense_account_id', (SELECT id FROM accounts WHERE type = 'expense' AND is_active ORDER BY code LIMIT 1));
