-- The large journal of bench/ledger.sh, loaded once into a freshly migrated
-- template database:
--   psql -v journals=250000 -v hash=<bcrypt hash> -v admin_email=<address> -f bench/ledger_seed.sql
-- 200 accounts (a few of them busy: the account of each line side is drawn
-- with a squared uniform, so BL001 carries about 7% of the lines), 4 stores
-- plus journals without a store, every journal type, 24 months ending with the
-- current one, journals of 2, 4 or 6 lines (about 4), 1% drafts and 2%
-- reversed with a posted mirror each. The journal guards are triggers: they
-- are off for this session only (session_replication_role), and the ledger
-- invariants are checked afterwards instead.
\set ON_ERROR_STOP on
SET session_replication_role = replica;
BEGIN;

INSERT INTO accounts (code, name, type, normal_balance)
SELECT 'BL' || lpad(g::text, 3, '0'),
       'Bench ledger account ' || g || CASE WHEN g % 10 = 0 THEN ', grouped' ELSE '' END,
       (ARRAY['asset', 'liability', 'equity', 'revenue', 'expense'])[1 + g % 5],
       CASE WHEN g % 5 IN (0, 4) THEN 'debit' ELSE 'credit' END
FROM generate_series(1, 200) AS g;

INSERT INTO warehouses (code, name) SELECT 'LGW-' || g, 'Ledger bench warehouse ' || g
FROM generate_series(1, 4) AS g;
INSERT INTO stores (code, name, warehouse_id)
SELECT 'LGS-' || substr(w.code, 5), 'Ledger bench store ' || substr(w.code, 5), w.id
FROM warehouses w WHERE w.code LIKE 'LGW-%';

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Ledger bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');

-- One row per journal: its type, date, store and fate.
CREATE TEMP TABLE bench_journal AS
SELECT g AS n,
       (ARRAY['general', 'cash_disbursement', 'cash_receipt', 'bank_disbursement', 'bank_receipt',
              'customer_deposit_receipt', 'customer_deposit_usage'])[1 + (g * 7919) % 7]
         AS journal_type,
       (date_trunc('month', current_date) - interval '23 months')::date
         + floor(random() * ((date_trunc('month', current_date) + interval '1 month')::date
                             - (date_trunc('month', current_date) - interval '23 months')::date))::int
         AS entry_date,
       CASE WHEN g % 5 = 0 THEN NULL ELSE s.ids[1 + g % 4] END AS store_id,
       CASE WHEN g % 100 = 37 THEN 'draft' WHEN g % 50 = 11 THEN 'reversed' ELSE 'posted' END
         AS status,
       1 + g % 3 AS pairs
FROM generate_series(1, :journals) AS g,
     (SELECT array_agg(id ORDER BY id) AS ids FROM stores WHERE code LIKE 'LGS-%') AS s;

-- Each pair is a debit line and a credit line of one amount.
CREATE TEMP TABLE bench_pair AS
SELECT j.n, k,
       round((1000 + random() * 4999000)::numeric, 2) AS amount,
       a.ids[least(200, 1 + floor(200 * random() ^ 2)::int)] AS debit_account,
       a.ids[least(200, 1 + floor(200 * random() ^ 2)::int)] AS credit_account
FROM bench_journal j CROSS JOIN LATERAL generate_series(1, j.pairs) AS k,
     (SELECT array_agg(id ORDER BY code) AS ids FROM accounts WHERE code LIKE 'BL%') AS a;

CREATE TEMP TABLE bench_prefix (journal_type text PRIMARY KEY, prefix text);
INSERT INTO bench_prefix VALUES ('general', 'JU'), ('cash_disbursement', 'KK'),
  ('cash_receipt', 'KM'), ('bank_disbursement', 'BK'), ('bank_receipt', 'BM'),
  ('customer_deposit_receipt', 'DP'), ('customer_deposit_usage', 'DK');

-- Journal ids follow n; numbers count per prefix and month in date order.
INSERT INTO journal_entries (id, journal_number, journal_type, entry_date, reference, description,
                             status, store_id, total_debit, total_credit, posted_at, created_at,
                             updated_at)
SELECT j.n,
       p.prefix || '-' || to_char(j.entry_date, 'YYYYMMDD') || '-'
         || to_char(row_number() OVER (PARTITION BY p.prefix, date_trunc('month', j.entry_date)
                                       ORDER BY j.entry_date, j.n), 'FM0000999999'),
       j.journal_type, j.entry_date,
       CASE WHEN j.n % 2 = 0 THEN 'REF-' || j.n END,
       'Bench journal ' || j.n,
       j.status, j.store_id, t.total, t.total,
       CASE WHEN j.status <> 'draft' THEN j.entry_date::timestamptz END,
       j.entry_date::timestamptz, j.entry_date::timestamptz
FROM bench_journal j
JOIN bench_prefix p USING (journal_type)
JOIN (SELECT n, sum(amount) AS total FROM bench_pair GROUP BY n) t USING (n);

INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit, description)
SELECT n, account, debit, credit, description
FROM (SELECT n, k, 0 AS side, debit_account AS account, amount AS debit, 0 AS credit,
             CASE WHEN n % 10 = 0 THEN 'Bench line ' || n || '/' || k END AS description
      FROM bench_pair
      UNION ALL
      SELECT n, k, 1, credit_account, 0, amount, NULL FROM bench_pair) AS l
ORDER BY n, k, side;

-- The posted mirror of every reversed journal, a few days later (never
-- after the current month), with its lines' sides swapped.
CREATE TEMP TABLE bench_mirror AS
SELECT e.id AS original, :journals + row_number() OVER (ORDER BY e.id) AS id,
       least(e.entry_date + (random() * 20)::int,
             (date_trunc('month', current_date) + interval '1 month - 1 day')::date) AS entry_date
FROM journal_entries e WHERE e.status = 'reversed';

INSERT INTO journal_entries (id, journal_number, journal_type, entry_date, reference, description,
                             status, store_id, total_debit, total_credit, posted_at,
                             reversal_of, created_at, updated_at)
SELECT m.id, 'REV-' || e.journal_number, e.journal_type, m.entry_date, 'REV:' || e.journal_number,
       'Pembalik ' || e.journal_number || ': bench', 'posted', e.store_id, e.total_credit,
       e.total_debit, m.entry_date::timestamptz, e.id, m.entry_date::timestamptz,
       m.entry_date::timestamptz
FROM bench_mirror m JOIN journal_entries e ON e.id = m.original;

UPDATE journal_entries e SET reversal_entry_id = m.id, reversed_at = m.entry_date::timestamptz
FROM bench_mirror m WHERE e.id = m.original;

INSERT INTO journal_lines (journal_entry_id, account_id, department_id, debit, credit, description)
SELECT m.id, l.account_id, l.department_id, l.credit, l.debit,
       'Reversal: ' || coalesce(l.description, 'Bench journal ' || m.original)
FROM bench_mirror m JOIN journal_lines l ON l.journal_entry_id = m.original
ORDER BY m.id, l.id;

DO $$ BEGIN
  PERFORM setval(pg_get_serial_sequence('journal_entries', 'id'), (SELECT max(id) FROM journal_entries));
END $$;

-- The monthly journal counters, as if the journals had been numbered by the server.
INSERT INTO document_number_sequences (prefix, doc_date, counter)
SELECT split_part(journal_number, '-', 1),
       date_trunc('month', to_date(split_part(journal_number, '-', 2), 'YYYYMMDD'))::date,
       max(split_part(journal_number, '-', 3)::bigint)
FROM journal_entries
WHERE journal_number !~ '^REV-'
GROUP BY 1, 2
ON CONFLICT (prefix, doc_date)
DO UPDATE SET counter = GREATEST(document_number_sequences.counter, EXCLUDED.counter);

COMMIT;
SET session_replication_role = origin;

-- The ledger invariants the triggers would have kept: every journal that
-- counts has two or more lines summing to its equal, positive totals; every
-- reversed journal has one posted mirror pointing back.
DO $$
DECLARE
  bad bigint;
BEGIN
  SELECT (SELECT count(*) FROM journal_entries e
            LEFT JOIN LATERAL (SELECT count(*) AS n, coalesce(sum(debit), 0) AS d,
                                      coalesce(sum(credit), 0) AS c
                                 FROM journal_lines WHERE journal_entry_id = e.id) l ON true
           WHERE e.status IN ('posted', 'reversed')
             AND NOT (l.n >= 2 AND l.d = l.c AND l.d = e.total_debit AND l.c = e.total_credit
                      AND e.total_debit > 0))
       + (SELECT count(*) FROM journal_entries o
           WHERE o.status = 'reversed'
             AND (SELECT count(*) FROM journal_entries v
                   WHERE v.reversal_of = o.id AND v.status = 'posted'
                     AND o.reversal_entry_id = v.id) <> 1)
    INTO bad;
  IF bad <> 0 THEN
    RAISE EXCEPTION 'ledger invariants broken by % journals', bad;
  END IF;
END
$$;

VACUUM ANALYZE;
