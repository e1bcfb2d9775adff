-- Support tickets: managers handle them, other staff and buyers raise and follow their own.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('gm', 'support.tickets.create'),
  ('gm', 'support.tickets.manage'),
  ('gm', 'support.tickets.view'),
  ('store_manager', 'support.tickets.create'),
  ('store_manager', 'support.tickets.manage'),
  ('store_manager', 'support.tickets.view'),
  ('cashier', 'support.tickets.create'),
  ('cashier', 'support.tickets.view'),
  ('buyer', 'support.tickets.create'),
  ('buyer', 'support.tickets.view'),
  ('finance', 'support.tickets.create'),
  ('finance', 'support.tickets.view'),
  ('warehouse', 'support.tickets.create'),
  ('warehouse', 'support.tickets.view'),
  ('hr_manager', 'support.tickets.create'),
  ('hr_manager', 'support.tickets.manage'),
  ('hr_manager', 'support.tickets.view'),
  ('employee', 'support.tickets.create'),
  ('employee', 'support.tickets.view')
ON CONFLICT (role, permission) DO NOTHING;
