-- Order confirmation for the sales hierarchy above the sales person, so
-- that nobody confirms their own order.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('gm', 'sales.sales-orders.confirm'),
  ('bm', 'sales.sales-orders.confirm'),
  ('spv', 'sales.sales-orders.confirm')
ON CONFLICT (role, permission) DO NOTHING;
