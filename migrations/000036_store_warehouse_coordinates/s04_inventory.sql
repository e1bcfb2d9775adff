-- Optional coordinates of a warehouse; a null point means "not yet geocoded".
ALTER TABLE warehouses
  ADD COLUMN latitude  numeric(10,7),
  ADD COLUMN longitude numeric(11,7),
  ADD CONSTRAINT warehouses_lat_check CHECK (latitude IS NULL OR latitude BETWEEN -90 AND 90),
  ADD CONSTRAINT warehouses_lng_check CHECK (longitude IS NULL OR longitude BETWEEN -180 AND 180);
