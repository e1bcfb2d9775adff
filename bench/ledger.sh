#!/usr/bin/env bash
# The large-journal benchmark: the general ledger, the trial balance and the
# journal list over about 1,000,000 journal lines, each figure printed beside
# the same SQL run directly on the database in the same run (pgbench, one
# client, the statements one request runs as traced in PostgreSQL's log).
#
#   bash bench/ledger.sh [BUILD_DIR]
#   LEDGER_JOURNALS=60000 bash bench/ledger.sh        # a quarter of the size
#   LEDGER_ONLY="TB-all LG-month" bash bench/ledger.sh
#   LEDGER_ONLY="LG-all LG-all-csv" bash bench/ledger.sh    # the whole book, streamed
#
# A template database is migrated by the server, loaded by bench/ledger_seed.sql
# (triggers off, then the ledger-invariant check, then VACUUM ANALYZE) and kept
# while the bench services run (LEDGER_KEEP=1 leaves them running, so a second
# run skips the load); every run clones it. Each read case is measured warm:
# LEDGER_WARM (3) unmeasured requests, then LEDGER_RUNS (20) measured ones,
# median and p95; the server's requests and the SQL's transactions run in
# LEDGER_ROUNDS (4) alternating blocks, so that both meet the same load on a
# shared machine. W-mixed has 8 clients create and
# post 4-line journals for LEDGER_MIXED_SECONDS (30) while TB-month runs in a
# loop, then checks the numbers and the invariants. Goals are printed, never
# asserted; for a missed goal the EXPLAIN (ANALYZE, BUFFERS) of the case's
# statements is in the output folder. Uses the bench services on ports of its
# own (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT), so it must not run beside
# bench/run.sh in the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
JOURNALS=${LEDGER_JOURNALS:-250000}
WARM=${LEDGER_WARM:-3}
RUNS=${LEDGER_RUNS:-20}
ROUNDS=${LEDGER_ROUNDS:-4}
MIXED_SECONDS=${LEDGER_MIXED_SECONDS:-30}
OUT="$ROOT/.data/bench/ledger-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")

BENCH_NAME="ledger bench"
BENCH_KEEP=${LEDGER_KEEP:-0}
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

# ---- the template --------------------------------------------------------------

TEMPLATE="ledger_tpl_$JOURNALS"
EMAIL=ledger-admin@bench.example.com
if new_template "$TEMPLATE" "$JOURNALS journals"; then
  t1=$(date +%s)
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -v journals="$JOURNALS" \
    -v hash="$UNUSABLE_HASH" -v admin_email="$EMAIL" -f bench/ledger_seed.sql
  echo "ledger bench: loaded, checked and analysed in $(($(date +%s) - t1)) s"
fi
read -r N_JOURNALS N_LINES < <(psql -X -tA -F ' ' "$(db_url "$TEMPLATE")" -c \
  "SELECT (SELECT count(*) FROM journal_entries), (SELECT count(*) FROM journal_lines)")

# ---- a clone per run -------------------------------------------------------------

RUN_DB=ledger_run
clone_run "$TEMPLATE"
new_password "$EMAIL"
start_server "$RUN_DB"
bench_login "$EMAIL"

# The late month: the last full month of the data.
read -r MONTH_FROM MONTH_TO < <("${RUN_PSQL[@]}" -tA -F ' ' -c \
  "SELECT (date_trunc('month', current_date) - interval '1 month')::date,
          (date_trunc('month', current_date) - interval '1 day')::date")
read -r MONTH_LINES BUSY_ACCOUNT < <("${RUN_PSQL[@]}" -tA -F ' ' -c \
  "SELECT (SELECT count(*) FROM journal_lines l JOIN journal_entries e ON e.id = l.journal_entry_id
            WHERE e.entry_date BETWEEN '$MONTH_FROM' AND '$MONTH_TO' AND e.status IN ('posted', 'reversed')),
          (SELECT a.code FROM journal_lines l JOIN accounts a ON a.id = l.account_id
            GROUP BY a.code ORDER BY count(*) DESC LIMIT 1)")
RANGE="date_from=$MONTH_FROM&date_to=$MONTH_TO"

# ---- measuring -------------------------------------------------------------------

explain() { # name: EXPLAIN (ANALYZE, BUFFERS) of the statements that read journals
  "${DRIVER[@]}" literal "$OUT/$1.sql" "$OUT/$1.sql.defines" | grep -E 'journal_(lines|entries)' |
    while IFS= read -r stmt; do
      echo "-- $stmt"
      "${RUN_PSQL[@]}" -c "EXPLAIN (ANALYZE, BUFFERS) ${stmt%;}"
    done >"$OUT/$1.explain.txt" 2>&1
}

want() { [ -z "${LEDGER_ONLY:-}" ] || [[ " $LEDGER_ONLY " == *" $1 "* ]]; }
declare -A MEDIAN
printf '\n%-11s %-58s %9s %9s | %9s %9s %5s | %7s | %s\n' case request "median ms" "p95 ms" \
  "SQL med" "SQL p95" stmts ratio goal
case_row() { # name goal_ms goal_ratio path
  local name=$1 goal_ms=$2 goal_ratio=$3 path=$4
  want "$name" || return 0
  local stmts m p status size bm bp ratio verdict round per=$((RUNS / ROUNDS))
  stmts=$(trace_request "$name" "$path")
  # Server and SQL in alternating blocks, so both meet the same load.
  read -r m p bm bp status size < <(measure_alternating "$name" "$path" "$WARM" "$RUNS" "$ROUNDS")
  MEDIAN[$name]=$m
  ratio=$(awk -v a="$m" -v b="$bm" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
  verdict=$(awk -v m="$m" -v g="$goal_ms" -v r="$ratio" -v gr="$goal_ratio" \
    'BEGIN {ok = (m <= g); if (gr != "-" && r != "-") ok = ok && (r <= gr); print ok ? "met" : "MISSED"}')
  local goal="<= $goal_ms ms"
  if [ "$goal_ratio" != - ]; then goal="$goal and <= ${goal_ratio}x SQL"; fi
  printf '%-11s %-58s %9s %9s | %9s %9s %5s | %7s | %s %s (%s bytes)\n' "$name" "${path:0:58}" \
    "$m" "$p" "$bm" "$bp" "$stmts" "$ratio" "$goal" "$verdict" "$size" | tee -a "$OUT/table.txt"
  explain "$name"
}

echo "ledger bench: $N_JOURNALS journals, $N_LINES lines; late month $MONTH_FROM..$MONTH_TO" \
  "($MONTH_LINES lines), busy account $BUSY_ACCOUNT; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
case_row TB-all 1000 1.3 "/api/v1/reports/trial-balance"
case_row TB-month 150 - "/api/v1/reports/trial-balance?$RANGE"
case_row LG-account 400 - "/api/v1/accounting/ledger?account_code=$BUSY_ACCOUNT&$RANGE"
case_row LG-month 1500 - "/api/v1/accounting/ledger?$RANGE"
case_row LG-csv 1500 - "/api/v1/accounting/ledger?$RANGE&format=csv"
case_row JL-page 100 - "/api/v1/accounting/journals?per_page=100&status=posted&$RANGE"

# LG-all: the whole book without dates (JSON, then CSV), streamed as it is read.
# Timed with curl (the body discarded), in alternating blocks with the traced
# SQL; the server's peak resident memory is taken over each answer (the kernel's
# high-water mark, reset before it, and a 20 ms sampler as a cross-check).
peak_rss_kb() { # pid: VmHWM, the peak since the last reset
  awk '/^VmHWM:/ {print $2}' "/proc/$1/status"
}
whole_book() { # name path
  local name=$1 path=$2 runs=${LEDGER_ALL_RUNS:-3} i t size peak sampled m bm ratio verdict
  want "$name" || return 0
  stmts=$(trace_request "$name" "$path")
  : >"$OUT/$name.server.ms"
  : >"$OUT/$name.sql.ms"
  : >"$OUT/$name.rss"
  pgbench_block "$name" 1 /dev/null
  for i in $(seq 1 "$runs"); do
    echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true
    ( while :; do awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status"; sleep 0.02; done ) \
      >"$OUT/$name.rss.samples" 2>/dev/null &
    local sampler=$!
    read -r t size < <(curl -fsS -o /dev/null -w '%{time_total} %{size_download}\n' \
      -H "Authorization: Bearer $TOKEN" "$BASE$path")
    kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
    peak=$(peak_rss_kb "$SERVER_PID")
    sampled=$(sort -n "$OUT/$name.rss.samples" | tail -1)
    echo "$peak ${sampled:-0}" >>"$OUT/$name.rss"
    awk -v t="$t" 'BEGIN {printf "%.3f\n", t * 1000}' >>"$OUT/$name.server.ms"
    pgbench_block "$name" 2 "$OUT/$name.sql.ms"
  done
  read -r m _ < <("${DRIVER[@]}" stats "$OUT/$name.server.ms")
  read -r bm _ < <("${DRIVER[@]}" stats "$OUT/$name.sql.ms")
  read -r peak sampled < <(awk '{if ($1 > p) p = $1; if ($2 > s) s = $2} END {print p / 1024, s / 1024}' "$OUT/$name.rss")
  ratio=$(awk -v a="$m" -v b="$bm" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
  verdict=$(awk -v r="$ratio" -v p="$peak" 'BEGIN {print (r != "-" && r <= 1.3 && p < 200) ? "met" : "MISSED"}')
  printf '%-11s %-58s %9s %9s | %9s %9s %5s | %7s | %s %s (%s bytes; peak RSS %.0f MB, sampled %.0f MB)\n' \
    "$name" "${path:0:58}" "$m" "-" "$bm" "-" "$stmts" "$ratio" "<= 1.3x SQL and peak RSS < 200 MB" \
    "$verdict" "$size" "$peak" "$sampled" | tee -a "$OUT/table.txt"
}
whole_book LG-all "/api/v1/accounting/ledger"
whole_book LG-all-csv "/api/v1/accounting/ledger?format=csv"

if want W-mixed; then
  if [ -z "${MEDIAN[TB-month]:-}" ]; then
    : >"$OUT/TB-month.server.ms"
    "${DRIVER[@]}" time "$BASE" "/api/v1/reports/trial-balance?$RANGE" "$TOKEN" "$WARM" "$RUNS" \
      "$OUT/TB-month.server.ms" >/dev/null
    read -r m _ < <("${DRIVER[@]}" stats "$OUT/TB-month.server.ms")
    MEDIAN[TB-month]=$m
  fi
  # The writes land on a fresh clone.
  stop_server
  clone_run "$TEMPLATE"
  set_password "$EMAIL"
  start_server "$RUN_DB"
  bench_login "$EMAIL"
  BEFORE=$("${RUN_PSQL[@]}" -tAc "SELECT max(id) FROM journal_entries")
  ACCOUNTS=$("${RUN_PSQL[@]}" -tAc "SELECT string_agg(code, ',' ORDER BY code) FROM accounts WHERE code BETWEEN 'BL001' AND 'BL040'")
  line=$("${DRIVER[@]}" mixed "$BASE" "$TOKEN" "$MIXED_SECONDS" 8 \
    "/api/v1/reports/trial-balance?$RANGE" "$ACCOUNTS" 2>"$OUT/mixed.errors")
  # Numbers: distinct, and per prefix and month running 1..max without a gap.
  read -r GAPS INVARIANT NEW DEADLOCKS < <("${RUN_PSQL[@]}" -tA -F ' ' -c "
    WITH n AS (
      SELECT split_part(journal_number, '-', 1) AS prefix, left(split_part(journal_number, '-', 2), 6) AS month,
             split_part(journal_number, '-', 3)::bigint AS k
      FROM journal_entries
      WHERE journal_number !~ '^REV-' AND (split_part(journal_number, '-', 1), left(split_part(journal_number, '-', 2), 6)) IN
        (SELECT split_part(journal_number, '-', 1), left(split_part(journal_number, '-', 2), 6)
         FROM journal_entries WHERE id > $BEFORE))
    SELECT (SELECT count(*) FROM (SELECT prefix, month FROM n GROUP BY 1, 2
                                  HAVING count(*) <> max(k) OR count(DISTINCT k) <> count(*)) g),
           (SELECT (SELECT count(*) FROM journal_entries e
                      LEFT JOIN LATERAL (SELECT count(*) AS n, coalesce(sum(debit), 0) AS d, coalesce(sum(credit), 0) AS c
                                           FROM journal_lines WHERE journal_entry_id = e.id) l ON true
                     WHERE e.status IN ('posted', 'reversed') AND NOT (l.n >= 2 AND l.d = l.c
                       AND l.d = e.total_debit AND l.c = e.total_credit AND e.total_debit > 0))
                 + (SELECT count(*) FROM journal_entries o WHERE o.status = 'reversed' AND
                     (SELECT count(*) FROM journal_entries v WHERE v.reversal_of = o.id
                       AND v.status = 'posted' AND o.reversal_entry_id = v.id) <> 1)),
           (SELECT count(*) FROM journal_entries WHERE id > $BEFORE AND status = 'posted'),
           (SELECT deadlocks FROM pg_stat_database WHERE datname = 'ledger_run')")
  tb=$(sed -n 's/.*tb_median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  errors=$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<<"$line")
  verdict=$(awk -v t="$tb" -v idle="${MEDIAN[TB-month]}" -v e="$errors" -v g="$GAPS" -v i="$INVARIANT" -v d="$DEADLOCKS" \
    'BEGIN {print (t <= 2 * idle && e == 0 && g == 0 && i == 0 && d == 0) ? "met" : "MISSED"}')
  echo "W-mixed     8 writers x ${MIXED_SECONDS}s + TB-month loop: $line posted_new=$NEW" \
    "number_gaps=$GAPS invariant_violations=$INVARIANT deadlocks=$DEADLOCKS" \
    "TB-month idle median ${MEDIAN[TB-month]} ms | goal: no error, TB-month <= 2x idle $verdict" |
    tee -a "$OUT/table.txt"
fi
echo
echo "ledger bench: traced SQL, pgbench output and EXPLAIN (ANALYZE, BUFFERS) per case in $OUT"
