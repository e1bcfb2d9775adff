-- Every store holds its stock in exactly one warehouse. A database that
-- reaches this version holds no store yet (an installation that already had
-- stores is taken over by the baseline), so no store needs a warehouse here.
-- The reference to warehouses belongs to the inventory fragment of this version.
ALTER TABLE stores ADD COLUMN warehouse_id bigint NOT NULL;
