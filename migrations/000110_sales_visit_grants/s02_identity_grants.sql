-- Sales visits for the field roles and for billing visits of finance.
-- A grant that is already present is left as it is.
INSERT INTO role_permissions (role, permission) VALUES
  ('spv', 'sales_tracking.visits.checkin'),
  ('spv', 'sales_tracking.visits.checkout'),
  ('spv', 'sales_tracking.visits.create'),
  ('spv', 'sales_tracking.visits.create.routine'),
  ('spv', 'sales_tracking.visits.view'),
  ('spv', 'sales_tracking.visits.view_own'),
  ('sales', 'sales_tracking.visits.checkin'),
  ('sales', 'sales_tracking.visits.checkout'),
  ('sales', 'sales_tracking.visits.view'),
  ('sales', 'sales_tracking.visits.view_own'),
  ('finance', 'sales_tracking.visits.create'),
  ('finance', 'sales_tracking.visits.create.billing'),
  ('finance', 'sales_tracking.visits.view'),
  ('finance', 'sales_tracking.visits.view_own'),
  ('finance_head', 'sales_tracking.visits.create'),
  ('finance_head', 'sales_tracking.visits.create.billing'),
  ('finance_head', 'sales_tracking.visits.view'),
  ('finance_head', 'sales_tracking.visits.view_own')
ON CONFLICT (role, permission) DO NOTHING;
