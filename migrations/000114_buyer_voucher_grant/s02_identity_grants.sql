-- Storefront buyers may check a voucher before using it.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('buyer', 'sales.sales-vouchers.validate')
ON CONFLICT (role, permission) DO NOTHING;
