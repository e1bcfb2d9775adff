-- Monthly journal counters raised to the highest number already issued
-- (PREFIX-YYYYMM-NNNN), never lowered; numbers of any other shape are ignored.
INSERT INTO document_number_sequences (prefix, doc_date, counter)
SELECT split_part(journal_number, '-', 1),
       to_date(split_part(journal_number, '-', 2) || '01', 'YYYYMMDD'),
       max(split_part(journal_number, '-', 3)::bigint)
FROM journal_entries
WHERE journal_number ~ '^[^-]+-[0-9]{4}(0[1-9]|1[0-2])-[0-9]{1,18}$'
GROUP BY 1, 2
ON CONFLICT (prefix, doc_date)
DO UPDATE SET counter = GREATEST(document_number_sequences.counter, EXCLUDED.counter);
