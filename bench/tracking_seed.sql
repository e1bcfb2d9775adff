-- The tracking benchmark's data: :active in-transit shipments (plus as many
-- delivered ones) of delivery orders of 500 customers, each active one on a
-- dispatch of one of :vehicles vehicles, :events tracking events spread over
-- all shipments, 40 warehouses and 120 stores with coordinates. Loaded once
-- into the template database, then analysed.
--   psql -v events=5000000 -v active=3000 -v vehicles=600 -v hash=<bcrypt hash> \
--     -v admin_email=<address> -f bench/tracking_seed.sql
\set ON_ERROR_STOP 1
BEGIN;
INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Tracking bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');
INSERT INTO warehouses (code, name, address, city, is_active, latitude, longitude,
                        coordinate_precision)
SELECT 'TW-' || g, 'Bench warehouse ' || g, 'Jl. Gudang ' || g, 'Bandung', true,
       -6.9 + g * 0.001, 107.6 + g * 0.001, 'exact'
FROM generate_series(1, 40) g;
INSERT INTO stores (code, name, warehouse_id, is_active, latitude, longitude, coordinate_precision)
SELECT 'TS-' || g, 'Bench store ' || g, (SELECT min(id) FROM warehouses), g % 10 <> 0,
       -6.8 + g * 0.001, 107.5 + g * 0.001, 'street'
FROM generate_series(1, 120) g;
INSERT INTO customers (code, name) SELECT 'TC-' || g, 'Bench customer ' || g
FROM generate_series(1, 500) g;
-- Past their confirm cascade (points claimed), so that the start-up replay
-- leaves them alone.
INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, order_type,
                          total_amount, remaining_amount, points_accrued)
SELECT 'SO-TRK-' || g, (SELECT min(id) FROM customers) + g % 500, (SELECT min(id) FROM warehouses),
       DATE '2026-03-01', 'shipped', 'regular', 100000, 100000, true
FROM generate_series(1, 2 * :active) g;
INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date, status,
                             requested_quantity, remaining_quantity)
SELECT format('DO-202603-%s', lpad(so.id::text, greatest(6, length(so.id::text)), '0')), so.id, so.customer_id, so.warehouse_id,
       DATE '2026-03-01', 'in_transit', 10, 0
FROM sales_orders so WHERE so.so_number LIKE 'SO-TRK-%';
INSERT INTO shipments (shipment_number, delivery_order_id, status, ship_date, tracking_number, barcode)
SELECT format('SHP-202603-%s', lpad(d.id::text, greatest(6, length(d.id::text)), '0')), d.id,
       CASE WHEN row_number() OVER (ORDER BY d.id) <= :active THEN 'in_transit' ELSE 'delivered' END,
       DATE '2026-03-01', format('TRK-202603-%s', lpad(d.id::text, greatest(6, length(d.id::text)), '0')),
       format('BAR-202603-%s', lpad(d.id::text, greatest(6, length(d.id::text)), '0'))
FROM delivery_orders d;
-- The vehicles and their dispatches.
INSERT INTO fleet (plate_number, vehicle_name)
SELECT 'D ' || g || ' TRK', 'Bench truck ' || g FROM generate_series(1, :vehicles) g;
INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, priority)
SELECT s.delivery_order_id, s.id, (SELECT min(id) FROM fleet) + s.id % :vehicles, 'normal'
FROM shipments s WHERE s.status = 'in_transit';
-- Events: every shipment gets its share, one a minute back from now, a few
-- without a position.
INSERT INTO shipment_tracking_events (shipment_id, event_time, status, source, latitude, longitude,
                                      accuracy_m, speed_mps, heading_deg)
SELECT s.id, now() - (g / 6000) * INTERVAL '1 minute', 'in_transit', 'driver_mobile',
       CASE WHEN g % 50 <> 0 THEN -6.9 + (g % 1000) * 0.0001 END,
       CASE WHEN g % 50 <> 0 THEN 107.6 + (g % 997) * 0.0001 END, 8, 11.5, g % 360
FROM generate_series(1, :events) g
CROSS JOIN (SELECT min(id) AS base FROM shipments) b
CROSS JOIN LATERAL (SELECT b.base + g % (2 * :active) AS id) s;
COMMIT;
VACUUM ANALYZE;
