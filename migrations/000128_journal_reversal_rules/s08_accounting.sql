-- Journal guards in the database, so that every writer meets the same rules:
-- journals start as drafts, only drafts change, posting needs balanced lines
-- that match the header, and a posted journal only becomes reversed, once,
-- against an exactly mirrored reversing journal.

-- Whether the lines of the reversing journal swap the debit and credit of
-- the original's lines, as multisets (two null departments are the same).
CREATE FUNCTION journal_lines_mirrored(original_id bigint, reversal_id bigint)
RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT NOT EXISTS (
    (SELECT account_id, department_id, debit, credit
       FROM journal_lines WHERE journal_entry_id = original_id
     EXCEPT ALL
     SELECT account_id, department_id, credit, debit
       FROM journal_lines WHERE journal_entry_id = reversal_id)
    UNION ALL
    (SELECT account_id, department_id, credit, debit
       FROM journal_lines WHERE journal_entry_id = reversal_id
     EXCEPT ALL
     SELECT account_id, department_id, debit, credit
       FROM journal_lines WHERE journal_entry_id = original_id))
$$;

-- Stored history that breaks the rules stops the migration; it is never rewritten.
DO $$
DECLARE
  r record;
BEGIN
  SELECT reversal_of AS original, count(*) AS n INTO r
  FROM journal_entries WHERE reversal_of IS NOT NULL
  GROUP BY reversal_of HAVING count(*) > 1
  ORDER BY reversal_of LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'journal reversal duplicates require review before migration: %',
      format('original journal %s has %s reversal rows', r.original, r.n);
  END IF;

  SELECT o.id AS original, v.id AS reversal INTO r
  FROM journal_entries v JOIN journal_entries o ON o.id = v.reversal_of
  WHERE o.status <> 'reversed' OR o.reversal_entry_id IS DISTINCT FROM v.id
     OR v.status <> 'posted'
  ORDER BY o.id LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'journal reversal pair requires review before migration: %',
      format('journal %s / reversal %s have inconsistent links', r.original, r.reversal);
  END IF;

  SELECT o.id AS original INTO r
  FROM journal_entries o LEFT JOIN journal_entries v ON v.id = o.reversal_entry_id
  WHERE (o.status = 'reversed' OR o.reversal_entry_id IS NOT NULL)
    AND (v.id IS NULL OR v.reversal_of IS DISTINCT FROM o.id)
  ORDER BY o.id LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'journal reversal link requires review before migration: %',
      format('journal %s has an invalid reversal pointer', r.original);
  END IF;

  SELECT o.id AS original, v.id AS reversal INTO r
  FROM journal_entries v JOIN journal_entries o ON o.id = v.reversal_of
  WHERE o.total_debit <> v.total_credit OR o.total_credit <> v.total_debit
     OR NOT journal_lines_mirrored(o.id, v.id)
  ORDER BY o.id LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'journal reversal values require review before migration: %',
      format('journal %s / reversal %s have non-mirrored totals or lines', r.original, r.reversal);
  END IF;
END
$$;

CREATE UNIQUE INDEX journal_entries_one_reversal_per_original_uq ON journal_entries (reversal_of)
  WHERE reversal_of IS NOT NULL;
CREATE UNIQUE INDEX journal_entries_one_original_per_reversal_uq
  ON journal_entries (reversal_entry_id) WHERE reversal_entry_id IS NOT NULL;

CREATE FUNCTION guard_journal_entry_mutation() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  line_count   bigint;
  invalid      bigint;
  debit_sum    numeric;
  credit_sum   numeric;
  other        journal_entries%ROWTYPE;
BEGIN
  IF TG_OP = 'INSERT' THEN
    IF NEW.status <> 'draft' THEN
      RAISE EXCEPTION 'journal_must_start_as_draft';
    END IF;
    RETURN NEW;
  END IF;

  IF TG_OP = 'DELETE' THEN
    IF OLD.status <> 'draft' THEN
      RAISE EXCEPTION 'posted_journal_immutable';
    END IF;
    RETURN OLD;
  END IF;

  IF OLD.status = 'draft' THEN
    IF NEW.status = 'draft' THEN
      RETURN NEW;
    END IF;
    IF NEW.status <> 'posted' THEN
      RAISE EXCEPTION 'invalid_journal_status_transition';
    END IF;
    SELECT count(*), coalesce(sum(debit), 0), coalesce(sum(credit), 0),
           count(*) FILTER (WHERE (debit = 0 AND credit = 0) OR (debit > 0 AND credit > 0))
      INTO line_count, debit_sum, credit_sum, invalid
      FROM journal_lines WHERE journal_entry_id = NEW.id;
    IF line_count < 2 OR invalid > 0 OR NEW.total_debit <= 0
       OR NEW.total_debit <> NEW.total_credit
       OR debit_sum <> NEW.total_debit OR credit_sum <> NEW.total_credit THEN
      RAISE EXCEPTION 'journal_posting_totals_invalid';
    END IF;
    IF NEW.reversal_of IS NOT NULL THEN
      SELECT * INTO other FROM journal_entries WHERE id = NEW.reversal_of FOR SHARE;
      IF NOT FOUND OR other.status <> 'posted' OR other.reversal_entry_id IS NOT NULL
         OR other.journal_type <> NEW.journal_type
         OR other.store_id IS DISTINCT FROM NEW.store_id
         OR other.total_debit <> NEW.total_credit OR other.total_credit <> NEW.total_debit THEN
        RAISE EXCEPTION 'journal_reversal_source_invalid';
      END IF;
      IF NOT journal_lines_mirrored(other.id, NEW.id) THEN
        RAISE EXCEPTION 'journal_reversal_lines_mismatch';
      END IF;
    END IF;
    RETURN NEW;
  END IF;

  IF OLD.status = 'posted' AND NEW.status = 'reversed' THEN
    IF NEW.journal_number IS DISTINCT FROM OLD.journal_number
       OR NEW.journal_type IS DISTINCT FROM OLD.journal_type
       OR NEW.entry_date IS DISTINCT FROM OLD.entry_date
       OR NEW.reference IS DISTINCT FROM OLD.reference
       OR NEW.description IS DISTINCT FROM OLD.description
       OR NEW.store_id IS DISTINCT FROM OLD.store_id
       OR NEW.total_debit IS DISTINCT FROM OLD.total_debit
       OR NEW.total_credit IS DISTINCT FROM OLD.total_credit
       OR NEW.created_by IS DISTINCT FROM OLD.created_by
       OR NEW.posted_by IS DISTINCT FROM OLD.posted_by
       OR NEW.posted_at IS DISTINCT FROM OLD.posted_at
       OR NEW.reversal_of IS DISTINCT FROM OLD.reversal_of
       OR NEW.source_type IS DISTINCT FROM OLD.source_type
       OR NEW.source_id IS DISTINCT FROM OLD.source_id THEN
      RAISE EXCEPTION 'posted_journal_immutable';
    END IF;
    IF NEW.reversal_entry_id IS NOT NULL AND NEW.reversed_at IS NOT NULL THEN
      SELECT * INTO other FROM journal_entries WHERE id = NEW.reversal_entry_id FOR SHARE;
    END IF;
    IF other.id IS NULL OR other.status <> 'posted' OR other.reversal_of IS DISTINCT FROM NEW.id
       OR other.store_id IS DISTINCT FROM NEW.store_id
       OR other.journal_type <> NEW.journal_type
       OR other.total_debit <> NEW.total_credit OR other.total_credit <> NEW.total_debit THEN
      RAISE EXCEPTION 'journal_reversal_link_invalid';
    END IF;
    IF NOT journal_lines_mirrored(NEW.id, other.id) THEN
      RAISE EXCEPTION 'journal_reversal_lines_mismatch';
    END IF;
    RETURN NEW;
  END IF;

  RAISE EXCEPTION 'posted_journal_immutable';
END
$$;

CREATE TRIGGER journal_entries_mutation_guard
  BEFORE INSERT OR UPDATE OR DELETE ON journal_entries
  FOR EACH ROW EXECUTE FUNCTION guard_journal_entry_mutation();

CREATE FUNCTION guard_journal_line_mutation() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  parent        bigint;
  parent_status text;
BEGIN
  IF TG_OP = 'UPDATE' AND NEW.journal_entry_id IS DISTINCT FROM OLD.journal_entry_id THEN
    RAISE EXCEPTION 'journal_line_parent_immutable';
  END IF;
  IF TG_OP = 'DELETE' THEN
    parent := OLD.journal_entry_id;
  ELSE
    parent := NEW.journal_entry_id;
  END IF;
  -- The update lock serialises line changes against posting the journal.
  SELECT status INTO parent_status FROM journal_entries WHERE id = parent FOR UPDATE;
  IF NOT FOUND THEN
    -- A deleted draft takes its lines with it.
    IF TG_OP = 'DELETE' THEN
      RETURN OLD;
    END IF;
    RAISE EXCEPTION 'journal_entry_missing';
  END IF;
  IF parent_status <> 'draft' THEN
    RAISE EXCEPTION 'posted_journal_lines_immutable';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END
$$;

CREATE TRIGGER journal_lines_mutation_guard
  BEFORE INSERT OR UPDATE OR DELETE ON journal_lines
  FOR EACH ROW EXECUTE FUNCTION guard_journal_line_mutation();
