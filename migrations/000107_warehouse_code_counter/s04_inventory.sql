-- Warehouse codes "GDG-%03d" draw from one counter that never restarts (key
-- GDG, fixed bucket 2000-01-01). Raise it to the highest existing code of that
-- form so that the next code follows it; other code forms never move it, and
-- a database without such codes gets no row (the first code is GDG-001).
INSERT INTO document_number_sequences (prefix, doc_date, counter)
SELECT 'GDG', DATE '2000-01-01', max(substr(code, 5)::bigint)
FROM warehouses
WHERE code ~ '^GDG-[0-9]+$'
HAVING max(substr(code, 5)::bigint) IS NOT NULL
ON CONFLICT (prefix, doc_date) DO UPDATE
  SET counter = GREATEST(document_number_sequences.counter, EXCLUDED.counter);
