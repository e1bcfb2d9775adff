-- The delivery-order list benchmark's data: :orders sales orders of 500
-- customers and :dos delivery orders spread over 24 months (2025 and 2026,
-- so that a search for "2026" matches about half), a few with a delivered
-- history row. Loaded once into the template database, then analysed.
--   psql -v dos=200000 -v orders=20000 -v hash=<bcrypt hash> -v admin_email=<address> \
--     -f bench/delivery_orders_seed.sql
\set ON_ERROR_STOP 1
BEGIN;
INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Delivery bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');
INSERT INTO warehouses (code, name, is_active) VALUES ('BW-1', 'Bench warehouse', true);
INSERT INTO customers (code, name, contact_person)
SELECT 'BC-' || g, 'Bench customer ' || g, CASE WHEN g % 3 = 0 THEN 'Contact ' || g END
FROM generate_series(1, 500) g;
-- Orders past their confirm cascade (points claimed), so that the start-up
-- replay leaves them alone.
INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, order_type,
                          total_amount, remaining_amount, shipping_address, notes,
                          points_accrued)
SELECT 'SO-BENCH-' || g, (SELECT min(id) FROM customers) + g % 500,
       (SELECT min(id) FROM warehouses WHERE code = 'BW-1'), DATE '2025-01-01' + (g % 700),
       (ARRAY['confirmed', 'shipped', 'delivered', 'invoiced'])[1 + g % 4], 'regular',
       100000, 100000, 'Jl. Bench ' || g, '[Metode: transfer]', true
FROM generate_series(1, :orders) g;
INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date,
                             priority, status, requested_quantity, remaining_quantity)
SELECT format('DO-%s-%s', to_char(d, 'YYYYMM'), lpad(g::text, 6, '0')), so.id, so.customer_id,
       so.warehouse_id, d,
       'normal', (ARRAY['draft', 'ready', 'in_transit', 'delivered', 'completed'])[1 + g % 5], 10, 10
FROM generate_series(1, :dos) g
CROSS JOIN LATERAL (SELECT DATE '2025-01-01' + (g % 24) * INTERVAL '1 month' AS d) m
JOIN sales_orders so ON so.so_number = 'SO-BENCH-' || (1 + g % :orders);
INSERT INTO delivery_status_history (delivery_order_id, from_status, to_status, reason)
SELECT id, 'in_transit', status, 'bench' FROM delivery_orders WHERE status IN ('delivered', 'completed');
COMMIT;
VACUUM ANALYZE;
