-- Sales tracking and sales targets for the sales hierarchy.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('gm', 'sales.targets.manage'),
  ('gm', 'sales.targets.view'),
  ('gm', 'sales_tracking.activities.create'),
  ('gm', 'sales_tracking.activities.view'),
  ('gm', 'sales_tracking.routes.create'),
  ('gm', 'sales_tracking.routes.view'),
  ('bm', 'sales.targets.view'),
  ('bm', 'sales_tracking.activities.create'),
  ('bm', 'sales_tracking.activities.view'),
  ('bm', 'sales_tracking.routes.create'),
  ('bm', 'sales_tracking.routes.view'),
  ('spv', 'sales.targets.view'),
  ('spv', 'sales_tracking.activities.create'),
  ('spv', 'sales_tracking.activities.view'),
  ('spv', 'sales_tracking.routes.create'),
  ('spv', 'sales_tracking.routes.view'),
  ('sales', 'sales.targets.view'),
  ('sales', 'sales_tracking.activities.create'),
  ('sales', 'sales_tracking.activities.view'),
  ('sales', 'sales_tracking.routes.create'),
  ('sales', 'sales_tracking.routes.view'),
  ('bm', 'sales.targets.manage'),
  ('spv', 'sales.targets.manage')
ON CONFLICT (role, permission) DO NOTHING;
