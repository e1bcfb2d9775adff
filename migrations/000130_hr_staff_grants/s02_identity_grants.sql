-- Support tickets for human-resources staff.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('hr_staff', 'support.tickets.create'),
  ('hr_staff', 'support.tickets.view')
ON CONFLICT (role, permission) DO NOTHING;
