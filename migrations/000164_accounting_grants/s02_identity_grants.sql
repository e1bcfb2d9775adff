-- The chart of accounts and the departments.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('gm', 'accounting.accounts.view'),
  ('gm', 'accounting.departments.view'),
  ('bm', 'accounting.accounts.view'),
  ('bm', 'accounting.departments.view'),
  ('spv', 'accounting.accounts.view'),
  ('spv', 'accounting.departments.view'),
  ('sales', 'accounting.accounts.view'),
  ('sales', 'accounting.departments.view'),
  ('store_manager', 'accounting.accounts.view'),
  ('store_manager', 'accounting.departments.view'),
  ('finance', 'accounting.accounts.create'),
  ('finance', 'accounting.accounts.update'),
  ('finance', 'accounting.accounts.view'),
  ('finance', 'accounting.departments.create'),
  ('finance', 'accounting.departments.update'),
  ('finance', 'accounting.departments.view')
ON CONFLICT (role, permission) DO NOTHING;
