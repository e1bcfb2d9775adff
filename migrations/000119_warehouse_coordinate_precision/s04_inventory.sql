-- How a stored warehouse point was obtained: a surveyed pin ('exact'), the
-- middle of the named street ('street') or the city centre ('city'); null
-- means unknown provenance.
ALTER TABLE warehouses ADD COLUMN IF NOT EXISTS coordinate_precision text;
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'warehouses_coordinate_precision_check') THEN
    ALTER TABLE warehouses
      ADD CONSTRAINT warehouses_coordinate_precision_check
        CHECK (coordinate_precision IS NULL OR coordinate_precision IN ('exact', 'street', 'city'));
  END IF;
END
$$;
