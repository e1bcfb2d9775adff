-- One journal per goods receipt and per payroll. Duplicates already stored
-- are left for a person to review: the migration stops instead of choosing.
DO $$
DECLARE
  r record;
BEGIN
  SELECT source_type, source_id, count(*) AS n INTO r
  FROM journal_entries
  WHERE source_type IN ('goods_receipt', 'payroll') AND source_id IS NOT NULL
  GROUP BY source_type, source_id
  HAVING count(*) > 1
  ORDER BY source_type, source_id
  LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'journal source duplicates must be reviewed before migration: %',
      format('%s/%s (%s rows)', r.source_type, r.source_id, r.n);
  END IF;
END
$$;

CREATE UNIQUE INDEX journal_entries_single_source_uq ON journal_entries (source_type, source_id)
  WHERE source_type IN ('goods_receipt', 'payroll') AND source_id IS NOT NULL;
