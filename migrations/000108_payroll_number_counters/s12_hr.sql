-- Payslip numbers "PAY-<yyyymm>-<ordinal>" draw from the "pay" counter in the
-- bucket of the period's first day. Raise each period's counter to the
-- highest ordinal issued for it, never lowering one; numbers of any other
-- form (among them a month that does not exist) move nothing.
INSERT INTO document_number_sequences (prefix, doc_date, counter)
SELECT 'pay', to_date(substr(payroll_number, 5, 6) || '01', 'YYYYMMDD'),
       max(substr(payroll_number, 12)::bigint)
FROM payrolls
WHERE payroll_number ~ '^PAY-[0-9]{4}(0[1-9]|1[0-2])-[0-9]+$'
GROUP BY substr(payroll_number, 5, 6)
ON CONFLICT (prefix, doc_date) DO UPDATE
  SET counter = GREATEST(document_number_sequences.counter, EXCLUDED.counter);
