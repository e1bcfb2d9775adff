-- Orders of the earlier installation name their sales person by the user who
-- posted them. Linking users to employees comes first, in this same fragment,
-- because the fill below relies on it.

-- Every unlinked employee with an e-mail, deleted ones too, is linked to the
-- user whose e-mail is its own (trimmed, any case); the lowest such user id.
UPDATE employees e
   SET user_id = m.user_id, updated_at = now()
  FROM (SELECT o.id AS employee_id, min(u.id) AS user_id
          FROM employees o
          JOIN users u ON lower(btrim(u.email)) = lower(btrim(o.email))
         WHERE o.user_id IS NULL AND o.email <> ''
         GROUP BY o.id) m
 WHERE e.id = m.employee_id;

-- Every sales user still without an employee (deleted or not, by link or by
-- e-mail) gets one. Longer ids keep every digit, so that two users never share
-- a number.
INSERT INTO employees (employee_number, user_id, name, email, department, position,
                       employment_type, job_level, basic_salary, is_active)
SELECT 'EMP-SALES-' || CASE WHEN u.id < 1000 THEN lpad(u.id::text, 4, '0') ELSE u.id::text END,
       u.id, u.name, u.email, 'sales', 'Sales Representative', 'permanent', 'staff', 0,
       u.is_active
  FROM users u
 WHERE u.role = 'sales'
   AND NOT EXISTS (SELECT 1 FROM employees e WHERE e.user_id = u.id)
   AND NOT EXISTS (SELECT 1 FROM employees e
                    WHERE btrim(u.email) <> ''
                      AND lower(btrim(e.email)) = lower(btrim(u.email)))
ON CONFLICT (employee_number) DO NOTHING;

-- An order without a sales person takes the employee of the user who posted it.
UPDATE sales_orders so
   SET sales_id = c.employee_id, updated_at = now()
  FROM (SELECT DISTINCT ON (a.model_id)
               a.model_id AS order_id,
               (SELECT min(e.id) FROM employees e
                 WHERE e.user_id = a.user_id AND e.deleted_at IS NULL) AS employee_id
          FROM activity_logs a
         WHERE a.model_type = 'sales-orders' AND a.action = 'post' AND a.user_id IS NOT NULL
         ORDER BY a.model_id, a.id) c
 WHERE so.id = c.order_id AND so.sales_id IS NULL AND c.employee_id IS NOT NULL;
