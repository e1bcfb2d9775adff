ALTER TABLE stores
  ADD COLUMN latitude      numeric(10,7),
  ADD COLUMN longitude     numeric(11,7),
  ADD COLUMN location_note text,
  ADD CONSTRAINT stores_lat_check CHECK (latitude IS NULL OR latitude BETWEEN -90 AND 90),
  ADD CONSTRAINT stores_lng_check CHECK (longitude IS NULL OR longitude BETWEEN -180 AND 180);
