-- Orders of the earlier installation name their sales person by the user who
-- posted them. Linking users to employees comes first, in this same fragment,
-- because the fill below relies on it.

-- An employee whose e-mail is a user's (trimmed, any case) is linked to that
-- user, when neither is linked yet: the lowest employee id to the lowest user id.
WITH pairs AS (
  SELECT DISTINCT ON (e.id) e.id AS employee_id, u.id AS user_id
    FROM employees e
    JOIN users u ON lower(btrim(u.email)) = lower(btrim(e.email))
   WHERE e.user_id IS NULL AND e.deleted_at IS NULL
     AND NOT EXISTS (SELECT 1 FROM employees o WHERE o.user_id = u.id)
   ORDER BY e.id, u.id
), firsts AS (
  SELECT DISTINCT ON (user_id) employee_id, user_id FROM pairs ORDER BY user_id, employee_id
)
UPDATE employees e
   SET user_id = f.user_id, updated_at = now()
  FROM firsts f
 WHERE e.id = f.employee_id;

-- Every sales user still without an employee gets one.
INSERT INTO employees (employee_number, user_id, name, email, department, position,
                       employment_type, job_level, basic_salary, is_active)
SELECT 'EMP-SALES-' || CASE WHEN u.id < 1000 THEN lpad(u.id::text, 4, '0') ELSE u.id::text END,
       u.id, u.name, u.email, 'sales', 'Sales Representative', 'permanent', 'staff', 0,
       u.is_active
  FROM users u
 WHERE u.role = 'sales'
   AND NOT EXISTS (SELECT 1 FROM employees e WHERE e.user_id = u.id)
ON CONFLICT (employee_number) DO NOTHING;

-- An order without a sales person takes the employee of the user who posted it.
UPDATE sales_orders so
   SET sales_id = c.employee_id
  FROM (SELECT DISTINCT ON (a.model_id)
               a.model_id AS order_id,
               (SELECT min(e.id) FROM employees e
                 WHERE e.user_id = a.user_id AND e.deleted_at IS NULL) AS employee_id
          FROM activity_logs a
         WHERE a.model_type = 'sales-orders' AND a.action = 'post' AND a.user_id IS NOT NULL
         ORDER BY a.model_id, a.id) c
 WHERE so.id = c.order_id AND so.sales_id IS NULL AND c.employee_id IS NOT NULL;
