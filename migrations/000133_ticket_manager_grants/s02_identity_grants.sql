-- Support-ticket handling for the supervisors, branch managers and owners.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('owner', 'support.tickets.create'),
  ('owner', 'support.tickets.manage'),
  ('owner', 'support.tickets.view'),
  ('bm', 'support.tickets.create'),
  ('bm', 'support.tickets.manage'),
  ('bm', 'support.tickets.view'),
  ('spv', 'support.tickets.create'),
  ('spv', 'support.tickets.manage'),
  ('spv', 'support.tickets.view')
ON CONFLICT (role, permission) DO NOTHING;
