-- The journal guards name the refusals the server answers apart: a posted
-- journal or its lines left unchanged, and a line whose journal is gone. The
-- messages stay as they were; the refusal carries a constraint name the
-- server maps, so no code reads the message. Re-runnable: the functions are
-- replaced whole and keep their triggers.

CREATE OR REPLACE FUNCTION guard_journal_entry_mutation() RETURNS trigger LANGUAGE plpgsql AS $$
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
      RAISE EXCEPTION 'posted_journal_immutable'
        USING CONSTRAINT = 'posted_journal_immutable', TABLE = 'journal_entries';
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
      RAISE EXCEPTION 'posted_journal_immutable'
        USING CONSTRAINT = 'posted_journal_immutable', TABLE = 'journal_entries';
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

  RAISE EXCEPTION 'posted_journal_immutable'
    USING CONSTRAINT = 'posted_journal_immutable', TABLE = 'journal_entries';
END
$$;

CREATE OR REPLACE FUNCTION guard_journal_line_mutation() RETURNS trigger LANGUAGE plpgsql AS $$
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
    RAISE EXCEPTION 'journal_entry_missing'
      USING CONSTRAINT = 'journal_entry_missing', TABLE = 'journal_lines';
  END IF;
  IF parent_status <> 'draft' THEN
    RAISE EXCEPTION 'posted_journal_lines_immutable'
      USING CONSTRAINT = 'posted_journal_lines_immutable', TABLE = 'journal_lines';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END
$$;
