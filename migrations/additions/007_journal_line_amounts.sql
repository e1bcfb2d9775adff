-- A journal's lines with their amounts, so the period summary sums each
-- month's journals from the index alone; it serves every lookup by journal
-- the plain index did.
DROP INDEX IF EXISTS idx_journal_lines_entry;
CREATE INDEX IF NOT EXISTS journal_lines_entry_amounts_idx ON journal_lines (journal_entry_id)
  INCLUDE (debit, credit);
