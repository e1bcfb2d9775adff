-- The payroll benchmark's data: :n active employees (EMP-00001 on) with the 22
-- weekdays of September 2026 each, every fifth day late, every tenth with
-- overtime, and an approved unpaid leave at the month's end for one in 25.
--   psql -v n=5000 -v hash=<bcrypt hash> -v admin_email=<address> -f bench/payroll_seed.sql
\set ON_ERROR_STOP 1
INSERT INTO users (name, email, password, role, is_active, email_verified_at)
VALUES ('Payroll Admin', :'admin_email', :'hash', 'admin', true, now());
INSERT INTO employees (employee_number, name, basic_salary, allowance, is_active)
SELECT 'EMP-' || lpad(g::text, 5, '0'), 'Karyawan ' || g, 3000000 + (g % 50) * 100000,
       (g % 4) * 250000, true
FROM generate_series(1, :n) g;
INSERT INTO attendances (employee_id, attendance_date, status, work_hours, overtime_hours)
SELECT e.id, d::date, CASE WHEN (e.id + extract(day FROM d)::int) % 5 = 0 THEN 'late'
                           ELSE 'present' END,
       8, CASE WHEN (e.id + extract(day FROM d)::int) % 10 = 0 THEN 1.5 ELSE 0 END
FROM employees e
CROSS JOIN generate_series('2026-09-01'::date, '2026-09-30'::date, '1 day') d
WHERE extract(isodow FROM d) < 6 AND e.employee_number ~ '^EMP-[0-9]+$';
INSERT INTO leaves (employee_id, leave_type, start_date, end_date, total_days, status)
SELECT id, 'unpaid', '2026-09-29', '2026-09-30', 2, 'approved' FROM employees
WHERE id % 25 = 0 AND employee_number ~ '^EMP-[0-9]+$';
VACUUM ANALYZE;
