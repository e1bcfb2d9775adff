-- The book of make fault's concurrent cash-flow statements, added to the fault
-- database once its money checks have run:
--   psql -v year=2025 -v journals=40000 -v payments=100000 -f tests/fault/cashflow_book.sql
-- In :year, :journals posted journals of three lines (one on a cash account,
-- two against it), :payments payments of galon sales (no invoice of the money
-- checks) and a thousand cash-book entries: a statement of about one flow per
-- journal line on cash and per payment. Triggers are off for this session
-- only (session_replication_role), as in bench/statements_seed.sql.
\set ON_ERROR_STOP on
SET session_replication_role = replica;
BEGIN;

CREATE TEMP TABLE fault_year AS
SELECT make_date(:year, 1, 1) AS y0, 365 AS days;

CREATE TEMP TABLE fault_codes AS
SELECT (SELECT array_agg(id ORDER BY code) FROM accounts
         WHERE code IN ('1000.01.01', '1000.01.02', '1000.03.01')) AS cash,
       (SELECT array_agg(id ORDER BY code) FROM accounts
         WHERE code IN ('4000.01', '2000.02', '5000.01', '120101', '3000.01')) AS other;

INSERT INTO journal_entries (journal_number, journal_type, entry_date, description, status,
                             total_debit, total_credit, posted_at)
SELECT 'FCJ-' || g, CASE WHEN g % 2 = 0 THEN 'cash_receipt' ELSE 'cash_disbursement' END,
       y.y0 + g % y.days, 'Fault statement journal ' || g, 'posted',
       10000 + g % 500000, 10000 + g % 500000, (y.y0 + g % y.days)::timestamptz
FROM generate_series(1, :journals) g, fault_year y;

INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit)
SELECT e.id, l.account, l.debit, l.credit
FROM journal_entries e, fault_codes c,
     LATERAL (SELECT substr(e.journal_number, 5)::int AS n, e.total_debit AS amount,
                     e.journal_type = 'cash_receipt' AS receipt) j,
     LATERAL (VALUES
       (c.cash[1 + j.n % 3], CASE WHEN j.receipt THEN j.amount ELSE 0 END,
        CASE WHEN j.receipt THEN 0 ELSE j.amount END),
       (c.other[1 + j.n % 5], CASE WHEN j.receipt THEN 0 ELSE j.amount - 1000 END,
        CASE WHEN j.receipt THEN j.amount - 1000 ELSE 0 END),
       (c.other[1 + (j.n / 5) % 5], CASE WHEN j.receipt THEN 0 ELSE 1000 END,
        CASE WHEN j.receipt THEN 1000 ELSE 0 END)
     ) AS l(account, debit, credit)
WHERE e.journal_number LIKE 'FCJ-%';

INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method,
                      amount)
SELECT 'FCP-' || g, 'galon', g, y.y0 + g % y.days,
       (ARRAY['cash', 'transfer', 'qris', 'kartu', 'giro'])[1 + g % 5], 5000 + g % 200000
FROM generate_series(1, :payments) g, fault_year y;

INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, description)
SELECT 'FCF-' || g, CASE WHEN g % 3 = 0 THEN 'income' ELSE 'expense' END, 'operational',
       y.y0 + g % y.days, 1000 + g, 'Fault cash book ' || g
FROM generate_series(1, 1000) g, fault_year y;

COMMIT;
SET session_replication_role = origin;
ANALYZE journal_entries;
ANALYZE journal_lines;
ANALYZE payments;
ANALYZE cashflows;
