-- The tills of the bench: TILLS cashiers (ids from CASHIER0 + 1), each a member
-- of one of the five bench stores (bench/seed.sql) with an open shift of its
-- own (ids from SHIFT0 + 1), and stock enough in the bench warehouses that no
-- sale of a run is refused. psql -v tills=N -v shift0=N -v cashier0=N -v hash=<bcrypt hash>.
BEGIN;
-- Explicit ids far from the other rows', so that pgbench's replay can tell a
-- shift id from any other number of the sale.
INSERT INTO users (id, name, email, email_verified_at, password, role, is_active, application_access)
SELECT :cashier0 + g, 'Bench cashier ' || g, 'bench-cashier-' || lpad(g::text, 2, '0') || '@bench.example.com',
       now(), :'hash', 'cashier', true, 'erp'
FROM generate_series(1, :tills) AS g;
INSERT INTO store_users (store_id, user_id)
SELECT s.ids[1 + g % 5], :cashier0 + g
FROM generate_series(1, :tills) AS g,
     (SELECT array_agg(id ORDER BY id) AS ids FROM stores WHERE code LIKE 'BST-%') AS s;
INSERT INTO cashier_shifts (id, shift_number, cashier_id, store_id)
SELECT :shift0 + g, 'SHF-BENCH-' || g, :cashier0 + g, s.ids[1 + g % 5]
FROM generate_series(1, :tills) AS g,
     (SELECT array_agg(id ORDER BY id) AS ids FROM stores WHERE code LIKE 'BST-%') AS s;
-- Enough on hand that no sale of the run is refused for stock, each top-up
-- with its movement.
INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, quantity,
                             quantity_before, quantity_after, reference_type, notes)
SELECT 'SM-TOPUP-' || id, product_id, warehouse_id, 'adjustment', 1000000, quantity,
       quantity + 1000000, 'opening_balance', 'bench top-up'
FROM stocks WHERE warehouse_id IN (SELECT id FROM warehouses WHERE code LIKE 'BWH-%');
UPDATE stocks SET quantity = quantity + 1000000
WHERE warehouse_id IN (SELECT id FROM warehouses WHERE code LIKE 'BWH-%');
COMMIT;
