-- Only the general manager changes sales targets; branch managers and
-- supervisors keep reading them.
DELETE FROM role_permissions
 WHERE permission = 'sales.targets.manage' AND role IN ('bm', 'spv');
