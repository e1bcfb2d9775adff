-- Pictures of the demonstration products of the earlier installation, by
-- code. No migration creates products, so on a new database this touches
-- nothing; elsewhere it changes only rows whose image differs.
UPDATE products AS p
SET image = v.image
FROM (VALUES
  ('SKU-1001', 'https://images.example.com/catalog/sku-1001.jpg'),
  ('SKU-1002', 'https://images.example.com/catalog/sku-1002.jpg'),
  ('SKU-1003', 'https://images.example.com/catalog/sku-1003.jpg'),
  ('SKU-1004', 'https://images.example.com/catalog/sku-1004.jpg'),
  ('SKU-1005', 'https://images.example.com/catalog/sku-1005.jpg'),
  ('SKU-1006', 'https://images.example.com/catalog/sku-1006.jpg'),
  ('SKU-1007', 'https://images.example.com/catalog/sku-1007.jpg'),
  ('SKU-1008', 'https://images.example.com/catalog/sku-1008.jpg'),
  ('SKU-1009', 'https://images.example.com/catalog/sku-1009.jpg'),
  ('SKU-1010', 'https://images.example.com/catalog/sku-1010.jpg'),
  ('SKU-2001', 'https://images.example.com/catalog/sku-2001.jpg'),
  ('SKU-2002', 'https://images.example.com/catalog/sku-2002.jpg'),
  ('SKU-2003', 'https://images.example.com/catalog/sku-2003.jpg'),
  ('SKU-2004', 'https://images.example.com/catalog/sku-2004.jpg'),
  ('SKU-2005', 'https://images.example.com/catalog/sku-2005.jpg'),
  ('SKU-2006', 'https://images.example.com/catalog/sku-2006.jpg'),
  ('SKU-2007', 'https://images.example.com/catalog/sku-2007.jpg'),
  ('SKU-2008', 'https://images.example.com/catalog/sku-2008.jpg'),
  ('SKU-2009', 'https://images.example.com/catalog/sku-2009.jpg'),
  ('SKU-3001', 'https://images.example.com/catalog/sku-3001.jpg'),
  ('SKU-3002', 'https://images.example.com/catalog/sku-3002.jpg'),
  ('SKU-3003', 'https://images.example.com/catalog/sku-3003.jpg'),
  ('SKU-3004', 'https://images.example.com/catalog/sku-3004.jpg'),
  ('SKU-3005', 'https://images.example.com/catalog/sku-3005.jpg'),
  ('SKU-4001', 'https://images.example.com/catalog/sku-4001.jpg'),
  ('SKU-4002', 'https://images.example.com/catalog/sku-4002.jpg'),
  ('SKU-4003', 'https://images.example.com/catalog/sku-4003.jpg'),
  ('SKU-4004', 'https://images.example.com/catalog/sku-4004.jpg'),
  ('SKU-5001', 'https://images.example.com/catalog/sku-5001.jpg'),
  ('SKU-5002', 'https://images.example.com/catalog/sku-5002.jpg'),
  ('SKU-5003', 'https://images.example.com/catalog/sku-5003.jpg'),
  ('SKU-5004', 'https://images.example.com/catalog/sku-5004.jpg')
) AS v (code, image)
WHERE p.code = v.code
  AND p.image IS DISTINCT FROM v.image;
