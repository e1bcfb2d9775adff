-- The last step of bench/volume.sh's dataset, after the per-route seeds: every
-- order past its confirm cascade (points claimed), so that the server's
-- start-up replay has nothing to do while the scenarios run.
\set ON_ERROR_STOP 1
UPDATE sales_orders SET points_accrued = true WHERE points_accrued = false;
