-- Employee numbers "EMP-%03d" draw from one counter that never restarts (key
-- emp, fixed bucket 2000-01-01). Raise it to the highest existing number of
-- that form so that the next number follows it; other number forms
-- (EMP-SALES-0012, hand-made ones) never move it, an existing counter is never
-- lowered, and a database without such numbers gets no row.
INSERT INTO document_number_sequences (prefix, doc_date, counter)
SELECT 'emp', DATE '2000-01-01', max(substr(employee_number, 5)::bigint)
FROM employees
WHERE employee_number ~ '^EMP-[0-9]+$'
HAVING max(substr(employee_number, 5)::bigint) IS NOT NULL
ON CONFLICT (prefix, doc_date) DO UPDATE
  SET counter = GREATEST(document_number_sequences.counter, EXCLUDED.counter);
