-- The collection-sheet benchmark's data: :dos filed delivery orders, each of
-- its own sales order with one invoice, dispatched (shipment in transit, a
-- dispatched dispatch with a driver of 50) and filed on :sheets sheets (two or
-- three each); every third invoice paid in cash, ten payments to a warehouse
-- deposit (half received). Loaded once into the template database, then
-- analysed.
--   psql -v dos=100000 -v sheets=40000 -v hash=<bcrypt hash> -v admin_email=<address> \
--     -f bench/lhpp_seed.sql
\set ON_ERROR_STOP 1
BEGIN;
INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('LHPP bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');
INSERT INTO users (name, email, password, role, is_active)
SELECT 'Bench driver ' || g, 'lhpp-driver-' || g || '@bench.example.com', :'hash', 'driver', true
FROM generate_series(1, 50) g;
INSERT INTO warehouses (code, name, is_active) VALUES ('LW-1', 'LHPP bench warehouse', true);
INSERT INTO customers (code, name, address)
SELECT 'LC-' || g, 'LHPP customer ' || g, 'Jl. Bench ' || g FROM generate_series(1, 500) g;
INSERT INTO fleet (plate_number, vehicle_name) SELECT 'B ' || g || ' LB', 'Truck ' || g
FROM generate_series(1, 50) g;

CREATE TEMP TABLE bench_ref AS
SELECT (SELECT min(id) FROM customers WHERE code LIKE 'LC-%') AS customer0,
       (SELECT id FROM warehouses WHERE code = 'LW-1') AS warehouse,
       (SELECT min(id) FROM users WHERE email LIKE 'lhpp-driver-%') AS driver0,
       (SELECT min(id) FROM fleet WHERE plate_number LIKE '% LB') AS fleet0;

-- Delivery order g is on sheet 1 + (g - 1) * sheets / dos, dated with it.
CREATE TEMP TABLE bench_do AS
SELECT g, 1 + (g - 1)::bigint * :sheets / :dos AS sheet,
       DATE '2026-11-30' - ((1 + (g - 1)::bigint * :sheets / :dos) % 400)::int AS d
FROM generate_series(1, :dos) g;

-- Orders past their confirm cascade (points claimed): the start-up replay
-- leaves them alone.
INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, order_type,
                          total_amount, remaining_amount, shipping_address, points_accrued)
SELECT 'SO-LB-' || g, r.customer0 + g % 500, r.warehouse, d, 'invoiced', 'regular', 100000,
       100000, 'Jl. Bench ' || g, true
FROM bench_do, bench_ref r;
INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date,
                             priority, status, requested_quantity, shipped_quantity)
SELECT 'DO-LB-' || lpad(b.g::text, 7, '0'), so.id, so.customer_id, so.warehouse_id, b.d,
       'normal', 'in_transit', 10, 10
FROM bench_do b JOIN sales_orders so ON so.so_number = 'SO-LB-' || b.g;
INSERT INTO shipments (shipment_number, delivery_order_id, status, ship_date)
SELECT 'SH-LB-' || o.id, o.id, 'in_transit', o.do_date FROM delivery_orders o
WHERE o.do_number LIKE 'DO-LB-%';
INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, driver_id, status, dispatched_at)
SELECT s.delivery_order_id, s.id, r.fleet0 + s.id % 50, r.driver0 + s.id % 50, 'dispatched', now()
FROM shipments s, bench_ref r WHERE s.shipment_number LIKE 'SH-LB-%';

INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date)
SELECT DISTINCT ON (sheet) 'LHPP-LB-' || lpad(sheet::text, 6, '0'), r.driver0 + sheet % 50, d
FROM bench_do, bench_ref r ORDER BY sheet;
INSERT INTO lhpp_group_items (group_id, delivery_order_id)
SELECT g.id, o.id FROM bench_do b
JOIN lhpp_groups g ON g.lhpp_number = 'LHPP-LB-' || lpad(b.sheet::text, 6, '0')
JOIN delivery_orders o ON o.do_number = 'DO-LB-' || lpad(b.g::text, 7, '0');

INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, due_date, status,
                      subtotal, total_amount, paid_amount, remaining_amount)
SELECT 'INV-LB-' || b.g, so.id, so.customer_id, b.d, b.d + 30,
       CASE WHEN b.g % 3 = 0 THEN 'paid' ELSE 'unpaid' END, 100000, 100000,
       CASE WHEN b.g % 3 = 0 THEN 100000 ELSE 0 END, CASE WHEN b.g % 3 = 0 THEN 0 ELSE 100000 END
FROM bench_do b JOIN sales_orders so ON so.so_number = 'SO-LB-' || b.g;

-- Deposit n carries the cash payments of delivery orders 30n-29 .. 30n.
INSERT INTO warehouse_deposits (deposit_number, warehouse_id, driver_name, amount, deposit_date,
                                status, received_at, driver_id)
SELECT 'WD-LB-' || n, r.warehouse, 'Bench driver ' || 1 + n % 50,
       100000 * count(*), min(b.d), CASE WHEN n % 2 = 0 THEN 'received' ELSE 'pending' END,
       CASE WHEN n % 2 = 0 THEN now() END, r.driver0 + n % 50
FROM bench_do b, bench_ref r, LATERAL (SELECT (b.g + 29) / 30 AS n) x
WHERE b.g % 3 = 0 GROUP BY n, r.warehouse, r.driver0;
INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount,
                      payment_method, reference_number, deposit_id)
SELECT 'PAY-LB-' || b.g, 'App\Models\Invoice', i.id, b.d, 100000, 'cash',
       'LHPP-LB-' || lpad(b.sheet::text, 6, '0'), wd.id
FROM bench_do b
JOIN invoices i ON i.invoice_number = 'INV-LB-' || b.g
JOIN warehouse_deposits wd ON wd.deposit_number = 'WD-LB-' || (b.g + 29) / 30
WHERE b.g % 3 = 0;
COMMIT;
VACUUM ANALYZE;
