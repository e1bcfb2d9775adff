-- The sixteen built-in roles, in their fixed order (ids 1 to 16 on an empty
-- table). A code that is already present is skipped.
INSERT INTO roles (name) VALUES
  ('admin'), ('owner'), ('gm'), ('bm'), ('spv'), ('sales'), ('store_manager'), ('cashier'),
  ('buyer'), ('finance'), ('finance_head'), ('warehouse'), ('hr_manager'), ('hr_staff'),
  ('employee'), ('system')
ON CONFLICT (name) DO NOTHING;
