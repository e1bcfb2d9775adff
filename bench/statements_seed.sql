-- The financial-statement volume of bench/statements.sh, loaded once into a
-- freshly migrated template database:
--   psql -v journals=500000 -v payments=1000000 -v hash=<bcrypt hash> -v admin_email=<address> \
--        -f bench/statements_seed.sql
-- The measured year is last calendar year. In it: :journals journals of three
-- lines each (one line on a cash account of the chart, two against it on
-- revenue, expense, liability, asset or equity accounts; one journal in 50 is
-- a move between two cash accounts, 1% drafts), :payments payments over
-- invoices, sales orders and galon sales by every method, 100,000 sales
-- orders, 20,000 purchase orders and 50,000 cash-book entries. The year before
-- holds a tenth as much, so the opening balance has rows to sum. An invoice's
-- payments add up to its paid amount, and an order holds its invoice's (money
-- keeps tests/fault/money_invariants.sql). Triggers are off for this session
-- only (session_replication_role).
\set ON_ERROR_STOP on
SET session_replication_role = replica;
BEGIN;

CREATE TEMP TABLE bench_year AS
SELECT make_date(extract(year FROM current_date)::int - 1, 1, 1) AS y0;

INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
VALUES ('Statements bench administrator', :'admin_email', now(), :'hash', 'admin', true, 'erp');

INSERT INTO customers (code, name)
SELECT 'SBC-' || g, 'Pelanggan bench ' || g FROM generate_series(1, 5000) AS g;
INSERT INTO suppliers (code, name) VALUES ('SBS-1', 'Supplier bench');
INSERT INTO warehouses (code, name) VALUES ('SBW-1', 'Gudang bench');

-- Day n of a span of days starting at the year's first day (negative: the year before).
CREATE TEMP TABLE bench_days AS
SELECT y0, (y0 + interval '1 year')::date - y0 AS days FROM bench_year;

-- Past their confirm cascade (points claimed), so the start-up replay leaves them.
INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount, points_accrued)
SELECT 'SBO-' || g, c.ids[1 + g % 5000],
       CASE WHEN g % 11 = 0 THEN d.y0 - 1 - (g % 365) ELSE d.y0 + (g % d.days) END,
       (ARRAY['confirmed', 'delivered', 'invoiced', 'paid', 'cancelled'])[1 + g % 5],
       round((10000 + (g::bigint * 7919) % 5000000)::numeric, 2), true
FROM generate_series(1, 100000) AS g, bench_days d,
     (SELECT array_agg(id ORDER BY id) AS ids FROM customers WHERE code LIKE 'SBC-%') c;

INSERT INTO invoices (invoice_number, customer_id, sales_order_id, invoice_date, due_date, status,
                      total_amount, paid_amount, remaining_amount)
SELECT 'SBI-' || o.id, o.customer_id, o.id, o.order_date, o.order_date + 30,
       (ARRAY['unpaid', 'partial', 'paid'])[1 + o.id % 3], o.total_amount,
       CASE o.id % 3 WHEN 0 THEN 0 WHEN 1 THEN round(o.total_amount / 2, 2) ELSE o.total_amount END,
       CASE o.id % 3 WHEN 0 THEN o.total_amount WHEN 1 THEN o.total_amount - round(o.total_amount / 2, 2)
                     ELSE 0 END
FROM sales_orders o WHERE o.so_number LIKE 'SBO-%' AND o.status <> 'cancelled';

INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, status, total_amount,
                             paid_amount, remaining_amount)
SELECT 'SBP-' || g, s.id, w.id,
       CASE WHEN g % 11 = 0 THEN d.y0 - 1 - (g % 365) ELSE d.y0 + (g % d.days) END,
       (ARRAY['approved', 'received', 'partial', 'cancelled'])[1 + g % 4],
       round((50000 + (g::bigint * 104729) % 9000000)::numeric, 2),
       CASE WHEN g % 3 = 0 THEN 0 ELSE round((25000 + (g::bigint * 104729) % 4500000)::numeric, 2) END,
       0
FROM generate_series(1, 20000) AS g, bench_days d,
     (SELECT id FROM suppliers WHERE code = 'SBS-1') s, (SELECT id FROM warehouses WHERE code = 'SBW-1') w;

-- Payments: the year's and a tenth more in the year before. Those on invoices
-- go to the invoices that hold a paid amount (the k-th of them by id) and
-- split it, the last one taking what the rounding left, so that they add up
-- to it exactly.
CREATE TEMP TABLE bench_paid AS
SELECT row_number() OVER (ORDER BY id) - 1 AS k, id, paid_amount
FROM invoices WHERE invoice_number LIKE 'SBI-%' AND paid_amount > 0;
CREATE UNIQUE INDEX ON bench_paid (k);
ANALYZE bench_paid;
SELECT count(*) AS paid_invoices FROM bench_paid \gset
INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method, amount)
SELECT 'SBY-' || y.g, y.kind, y.payable_id, y.payment_date, y.method,
       CASE WHEN y.paid IS NULL THEN y.amount
            WHEN y.k < y.n THEN round(y.paid / y.n, 2)
            ELSE y.paid - round(y.paid / y.n, 2) * (y.n - 1) END
FROM (SELECT x.g, x.kind, COALESCE(p.id, x.other_id) AS payable_id, x.payment_date, x.method, x.amount,
             p.paid_amount AS paid, row_number() OVER (w ORDER BY x.g) AS k, count(*) OVER w AS n
      FROM (SELECT g,
                   CASE g % 10 WHEN 0 THEN 'galon' WHEN 1 THEN 'App\Models\SalesOrder'
                               WHEN 2 THEN 'App\Models\SalesOrder' ELSE 'App\Models\Invoice' END AS kind,
                   CASE WHEN g % 10 IN (1, 2) THEN o.lo + g % o.n ELSE i.lo + g % i.n END AS other_id,
                   CASE WHEN g > :payments THEN d.y0 - 1 - (g % 365) ELSE d.y0 + (g % d.days) END
                     AS payment_date,
                   (ARRAY['cash', 'transfer', 'qris', 'kartu', 'giro', 'cheque'])[1 + g % 6] AS method,
                   round((5000 + (g::bigint * 7919) % 2000000)::numeric, 2) AS amount
            FROM generate_series(1, :payments + :payments / 10) AS g, bench_days d,
                 (SELECT min(id) AS lo, count(*) AS n FROM invoices WHERE invoice_number LIKE 'SBI-%') i,
                 (SELECT min(id) AS lo, count(*) AS n FROM sales_orders WHERE so_number LIKE 'SBO-%') o) x
      LEFT JOIN bench_paid p ON x.kind = 'App\Models\Invoice' AND p.k = x.g % :paid_invoices
      WINDOW w AS (PARTITION BY x.kind, COALESCE(p.id, x.other_id))) y
ORDER BY y.g;
-- An invoice that no payment reached (fewer payments than paid invoices at a
-- small scale) is unpaid; an order holds as paid what its invoice holds.
UPDATE invoices i SET status = 'unpaid', paid_amount = 0, remaining_amount = i.total_amount
WHERE i.invoice_number LIKE 'SBI-%' AND i.paid_amount > 0
  AND NOT EXISTS (SELECT 1 FROM payments p WHERE p.payable_type = 'App\Models\Invoice'
                  AND p.payable_id = i.id);
UPDATE sales_orders o SET paid_amount = i.paid_amount
FROM invoices i
WHERE i.sales_order_id = o.id AND i.invoice_number LIKE 'SBI-%' AND i.paid_amount > 0;

INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, description,
                       flow_type, account_id)
SELECT 'SBF-' || g, CASE WHEN g % 3 = 0 THEN 'income' ELSE 'expense' END,
       (ARRAY['sales', 'purchase', 'salary', 'operational', 'other'])[1 + g % 5],
       CASE WHEN g > 50000 THEN d.y0 - 1 - (g % 365) ELSE d.y0 + (g % d.days) END,
       round((1000 + (g::bigint * 7919) % 900000)::numeric, 2),
       CASE WHEN g % 4 = 0 THEN NULL ELSE 'Mutasi bench ' || g END,
       (ARRAY[NULL, 'operating', 'investing', 'financing'])[1 + g % 4],
       CASE WHEN g % 5 = 0 THEN NULL ELSE a.ids[1 + g % array_length(a.ids, 1)] END
FROM generate_series(1, 55000) AS g, bench_days d,
     (SELECT array_agg(id ORDER BY id) AS ids FROM cash_accounts) a;

-- Journals: the year's :journals and a tenth more before it.
CREATE TEMP TABLE bench_journal AS
SELECT g AS n,
       CASE WHEN g > :journals THEN d.y0 - 1 - (g % 365) ELSE d.y0 + (g % d.days) END AS entry_date,
       CASE WHEN g % 100 = 37 THEN 'draft' ELSE 'posted' END AS status,
       round((10000 + (g::bigint * 7919) % 5000000)::numeric, 2) AS amount,
       g % 2 = 0 AS receipt
FROM generate_series(1, :journals + :journals / 10) AS g, bench_days d;

INSERT INTO journal_entries (id, journal_number, journal_type, entry_date, description, status,
                             total_debit, total_credit, posted_at, created_at, updated_at)
SELECT n + 1000000, 'SBJ-' || n, CASE WHEN receipt THEN 'cash_receipt' ELSE 'cash_disbursement' END,
       entry_date, 'Bench statement journal ' || n, status, amount, amount,
       CASE WHEN status = 'posted' THEN entry_date::timestamptz END,
       entry_date::timestamptz, entry_date::timestamptz
FROM bench_journal;

CREATE TEMP TABLE bench_codes AS
SELECT (SELECT array_agg(id ORDER BY code) FROM accounts
         WHERE code IN ('1000.01.01', '1000.01.02', '1000.02.01', '1000.03.01', '1000.03.02')) AS cash,
       (SELECT array_agg(id ORDER BY code) FROM accounts
         WHERE code IN ('4000.01', '4000.02', '2000.02', '210102', '5000.01', '5000.02', '5000.03',
                        '5000.04', '120101', '3000.01', '110302', '110401')) AS other;

-- Line 1 on cash; lines 2 and 3 split the amount on the other side, on
-- non-cash accounts, except one journal in 50 whose second line is cash too.
INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit)
SELECT j.n + 1000000, l.account, l.debit, l.credit
FROM bench_journal j, bench_codes c,
     LATERAL (VALUES
       (1, c.cash[1 + j.n % 5], CASE WHEN j.receipt THEN j.amount ELSE 0 END,
        CASE WHEN j.receipt THEN 0 ELSE j.amount END),
       (2, CASE WHEN j.n % 50 = 0 THEN c.cash[1 + (j.n + 1) % 5] ELSE c.other[1 + j.n % 12] END,
        CASE WHEN j.receipt THEN 0 ELSE round(j.amount * 0.7, 2) END,
        CASE WHEN j.receipt THEN round(j.amount * 0.7, 2) ELSE 0 END),
       (3, c.other[1 + (j.n / 12) % 12],
        CASE WHEN j.receipt THEN 0 ELSE j.amount - round(j.amount * 0.7, 2) END,
        CASE WHEN j.receipt THEN j.amount - round(j.amount * 0.7, 2) ELSE 0 END)
     ) AS l(k, account, debit, credit)
ORDER BY j.n, l.k;

DO $$ BEGIN
  PERFORM setval(pg_get_serial_sequence('journal_entries', 'id'), (SELECT max(id) FROM journal_entries));
END $$;

-- The kept figures, which the triggers left off above did not write.
SELECT sales_order_day_totals_rebuild();
SELECT sales_product_day_totals_rebuild();
SELECT sales_target_figures_rebuild();
SELECT cash_day_totals_rebuild();
COMMIT;
SET session_replication_role = origin;
VACUUM ANALYZE;
