-- Where a store's coordinates come from: a surveyed pin ('exact'), the middle
-- of the named street ('street') or the city centre ('city'); null = unknown.
ALTER TABLE stores
  ADD COLUMN coordinate_precision text,
  ADD CONSTRAINT stores_coordinate_precision_check
    CHECK (coordinate_precision IS NULL OR coordinate_precision IN ('exact', 'street', 'city'));

-- A test outlet must not show on the distribution map with made-up coordinates.
UPDATE stores
   SET latitude = NULL, longitude = NULL, coordinate_precision = NULL
 WHERE code = 'TEST';
