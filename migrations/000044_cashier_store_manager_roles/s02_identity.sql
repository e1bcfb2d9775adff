-- Till operators become cashiers, and the stored access follows the role.
UPDATE users SET role = 'cashier' WHERE role = 'sales' AND application_access = 'pos';
UPDATE users SET application_access = 'pos' WHERE role = 'cashier';
UPDATE users SET application_access = 'erp' WHERE role = 'store_manager';
