#!/usr/bin/env bash
# The financial-statement benchmark: the profit and loss and the cash-flow
# statement of a year with 500,000 journals (1.5 million lines) and 1,000,000
# payments, and the balance sheet beside them; each figure printed beside the
# same SQL run directly on the database in the same run (pgbench, one client,
# the statements one request runs as traced in PostgreSQL's log).
#
#   bash bench/statements.sh [BUILD_DIR]
#   STMT_JOURNALS=100000 STMT_PAYMENTS=200000 bash bench/statements.sh   # a fifth of the size
#   STMT_ONLY="PL-year" bash bench/statements.sh
#
# A template database is migrated by the server and loaded by
# bench/statements_seed.sql; it is kept while the bench services run
# (STMT_KEEP=1 leaves them running, so a second run skips the load); every run
# clones it. Each case is measured warm: STMT_WARM (1) unmeasured requests,
# then STMT_RUNS (10) measured ones, median and p95, the server's requests and
# the SQL's transactions in STMT_ROUNDS (2) alternating blocks. The server's
# peak resident memory over the run is printed. Goals are printed, never
# asserted; the EXPLAIN (ANALYZE, BUFFERS) of each case's statements is in the
# output folder. Uses the bench services (ERP_BENCH_PG_PORT,
# ERP_BENCH_REDIS_PORT), so it must not run beside another bench script in the
# same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
JOURNALS=${STMT_JOURNALS:-500000}
PAYMENTS=${STMT_PAYMENTS:-1000000}
WARM=${STMT_WARM:-1}
RUNS=${STMT_RUNS:-10}
ROUNDS=${STMT_ROUNDS:-2}
OUT="$ROOT/.data/bench/statements-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
EMAIL=statements-admin@bench.example.com

BENCH_NAME="statements bench"
BENCH_KEEP=${STMT_KEEP:-0}
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

RUN_DB=statements_run
t0=$(date +%s)
bench_database "statements_tpl_${JOURNALS}_$PAYMENTS" bench/statements_seed.sql "$EMAIL" \
  -v journals="$JOURNALS" -v payments="$PAYMENTS"
echo "statements bench: template ready in $(($(date +%s) - t0)) s"
start_server "$RUN_DB"
bench_login "$EMAIL"

YEAR=$(( $(date +%Y) - 1 ))
read -r N_JOURNALS N_LINES N_PAYMENTS < <("${RUN_PSQL[@]}" -tA -F ' ' -c "
  SELECT (SELECT count(*) FROM journal_entries WHERE entry_date >= '$YEAR-01-01' AND entry_date < '$((YEAR + 1))-01-01'),
         (SELECT count(*) FROM journal_lines l JOIN journal_entries e ON e.id = l.journal_entry_id
           WHERE e.entry_date >= '$YEAR-01-01' AND e.entry_date < '$((YEAR + 1))-01-01'),
         (SELECT count(*) FROM payments WHERE payment_date >= '$YEAR-01-01' AND payment_date < '$((YEAR + 1))-01-01')")

explain() { # name
  "${DRIVER[@]}" literal "$OUT/$1.sql" "$OUT/$1.sql.defines" | grep -vE '^(BEGIN|COMMIT|SELECT 1)' |
    while IFS= read -r stmt; do
      [ -n "$stmt" ] || continue
      echo "-- $stmt"
      "${RUN_PSQL[@]}" -c "EXPLAIN (ANALYZE, BUFFERS) ${stmt%;}"
    done >"$OUT/$1.explain.txt" 2>&1 || true
}

want() { [ -z "${STMT_ONLY:-}" ] || [[ " $STMT_ONLY " == *" $1 "* ]]; }
printf '\n%-8s %-46s %9s %9s | %9s %9s %5s | %6s | %s\n' case request "p50 ms" "p95 ms" \
  "SQL p50" "SQL p95" stmts ratio goal
case_row() { # name goal_ratio path
  local name=$1 goal_ratio=$2 path=$3 stmts m p bm bp status size ratio verdict
  want "$name" || return 0
  stmts=$(trace_request "$name" "$path")
  read -r m p bm bp status size < <(measure_alternating "$name" "$path" "$WARM" "$RUNS" "$ROUNDS")
  ratio=$(awk -v a="$m" -v b="$bm" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
  verdict=$(awk -v r="$ratio" -v g="$goal_ratio" 'BEGIN {print (r != "-" && r <= g) ? "met" : "MISSED"}')
  printf '%-8s %-46s %9s %9s | %9s %9s %5s | %6s | <= %sx SQL %s (HTTP %s, %s bytes)\n' "$name" \
    "${path:0:46}" "$m" "$p" "$bm" "$bp" "$stmts" "$ratio" "$goal_ratio" "$verdict" "$status" \
    "$size" | tee -a "$OUT/table.txt"
  explain "$name"
}

echo "statements bench: year $YEAR with $N_JOURNALS journals, $N_LINES lines, $N_PAYMENTS payments;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
case_row PL-year 1.3 "/api/v1/reports/profit-loss?year=$YEAR"
case_row BS 1.3 "/api/v1/reports/balance-sheet"
case_row CF-year 2.5 "/api/v1/reports/cashflow-statement?year=$YEAR"
echo "statements bench: server peak RSS $(awk '/^VmHWM:/ {printf "%.0f MB", $2 / 1024}' "/proc/$SERVER_PID/status")"
echo "statements bench: traced SQL, pgbench output and EXPLAIN (ANALYZE, BUFFERS) per case in $OUT"
