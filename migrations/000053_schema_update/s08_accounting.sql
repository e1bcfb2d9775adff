-- A journal's lines with their amounts, so the period summary sums each
-- month's journals from the index alone. The plain index by journal stays:
-- the statements that read it keep their plans, and the order of their equal
-- rows with them.
CREATE INDEX journal_lines_entry_amounts_idx ON journal_lines (journal_entry_id)
  INCLUDE (debit, credit);
