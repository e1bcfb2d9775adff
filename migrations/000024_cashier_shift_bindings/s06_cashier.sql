-- The till and the outlet of a shift. No register table exists, and the
-- store is bound without a foreign key.
ALTER TABLE cashier_shifts
  ADD COLUMN register_id bigint,
  ADD COLUMN store_id    bigint;
