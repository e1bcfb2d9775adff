#!/usr/bin/env bash
# The detailed-report benchmark: the sales breakdowns over about 2,000,000
# order lines (pages 1 and 5,000, with search and dates, unscoped and for a
# clerk of one store), the stock card of a product with 300,000 movements and
# the cash-flow CSV over 1,000,000 payments and 200,000 cash-book rows (time to
# first byte, whole answer and peak memory). Each figure is printed beside the
# same SQL run directly on the database in the same run (pgbench, one client,
# the statements of one request as traced in PostgreSQL's log).
#
#   bash bench/reports.sh [BUILD_DIR]
#   REPORTS_ORDERS=50000 bash bench/reports.sh      # a tenth of the size
#   REPORTS_ONLY="SC-p1 CF-csv" bash bench/reports.sh
#
# A template database is migrated by the server, loaded by
# bench/reports_seed.sql and kept while the bench services run (REPORTS_KEEP=1
# leaves them running, so a second run skips the load); every run clones it.
# Each case: REPORTS_WARM (2) unmeasured requests, then REPORTS_RUNS (8)
# measured ones in alternating blocks with the SQL; median and p95. Goals are
# printed, never asserted. Uses the bench services on ports of its own
# (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT), so it must not run beside another
# bench script in the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
ORDERS=${REPORTS_ORDERS:-500000}
CUSTOMERS=${REPORTS_CUSTOMERS:-100000}
CARD=${REPORTS_CARD:-300000}
PAYMENTS=${REPORTS_PAYMENTS:-1000000}
CASHBOOK=${REPORTS_CASHBOOK:-200000}
WARM=${REPORTS_WARM:-2}
RUNS=${REPORTS_RUNS:-8}
ROUNDS=${REPORTS_ROUNDS:-2}
OUT="$ROOT/.data/bench/reports-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
ADMIN_EMAIL=reports-admin@bench.example.com
CLERK_EMAIL=reports-clerk@bench.example.com

BENCH_NAME="reports bench"
BENCH_KEEP=${REPORTS_KEEP:-0}
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

# ---- the template --------------------------------------------------------------

TEMPLATE="reports_tpl_${ORDERS}_${CARD}_${PAYMENTS}"
if new_template "$TEMPLATE"; then
  t1=$(date +%s)
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -v orders="$ORDERS" \
    -v customers="$CUSTOMERS" -v card="$CARD" -v payments="$PAYMENTS" -v cashbook="$CASHBOOK" \
    -v hash="$UNUSABLE_HASH" -v admin_email="$ADMIN_EMAIL" -v clerk_email="$CLERK_EMAIL" \
    -f bench/reports_seed.sql
  echo "reports bench: loaded and analysed in $(($(date +%s) - t1)) s"
fi

# ---- a clone per run -------------------------------------------------------------

RUN_DB=reports_run
clone_run "$TEMPLATE"
new_password "$ADMIN_EMAIL" "$CLERK_EMAIL"
start_server "$RUN_DB"
bench_login "$CLERK_EMAIL"
CLERK_TOKEN=$TOKEN
bench_login "$ADMIN_EMAIL"
ADMIN_TOKEN=$TOKEN
TOKEN=$ADMIN_TOKEN

read -r N_LINES N_MOVES CARD_PRODUCT < <("${RUN_PSQL[@]}" -tA -F ' ' -c \
  "SELECT (SELECT count(*) FROM sales_order_items), (SELECT count(*) FROM stock_movements),
          (SELECT min(id) FROM products WHERE code = 'P00001')")
read -r FROM TO < <("${RUN_PSQL[@]}" -tA -F ' ' -c \
  "SELECT current_date - 720, current_date - 1")
RANGE="date_from=$FROM&date_to=$TO"

# ---- measuring -------------------------------------------------------------------

ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

want() { [ -z "${REPORTS_ONLY:-}" ] || [[ " $REPORTS_ONLY " == *" $1 "* ]]; }
printf '\n%-10s %-62s %9s %9s | %9s %9s %5s | %6s | %s\n' case request "median ms" "p95 ms" \
  "SQL med" "SQL p95" stmts ratio goal | tee "$OUT/table.txt"
case_row() { # name who goal_ratio path
  local name=$1 who=$2 goal_ratio=$3 path=$4 stmts m p bm bp ratio verdict status size round
  local per=$((RUNS / ROUNDS))
  want "$name" || return 0
  TOKEN=$ADMIN_TOKEN
  [ "$who" = clerk ] && TOKEN=$CLERK_TOKEN
  stmts=$(trace_request "$name" "$path")
  read -r m p bm bp status size < <(measure_alternating "$name" "$path" "$WARM" "$RUNS" "$ROUNDS")
  ratio=$(ratio_of "$m" "$bm")
  verdict=$(awk -v r="$ratio" -v g="$goal_ratio" 'BEGIN {print (r != "-" && r <= g) ? "met" : "MISSED"}')
  printf '%-10s %-62s %9s %9s | %9s %9s %5s | %6s | <= %sx SQL %s (%s, %s bytes)\n' "$name" \
    "${path:0:62}" "$m" "$p" "$bm" "$bp" "$stmts" "$ratio" "$goal_ratio" "$verdict" "$who" \
    "$size" | tee -a "$OUT/table.txt"
  TOKEN=$ADMIN_TOKEN
}

echo "reports bench: $N_LINES order lines, $N_MOVES stock movements (product $CARD_PRODUCT" \
  "carries $CARD), $PAYMENTS payments, $CASHBOOK cash-book rows; range $FROM..$TO;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
SC=/api/v1/reports/sales-by-customer
SP=/api/v1/reports/sales-by-product
case_row SC-p1 admin 1.3 "$SC?search=cust&$RANGE"
case_row SC-p5000 admin 1.3 "$SC?search=cust&$RANGE&page=5000"
case_row SC-scoped clerk 1.3 "$SC?search=cust&$RANGE&page=5000"
case_row SP-p1 admin 1.3 "$SP?search=prod&$RANGE"
case_row SP-scoped clerk 1.3 "$SP?search=prod&$RANGE&page=50"
case_row CARD admin 1.5 "/api/v1/reports/stock-card?product_id=$CARD_PRODUCT"
case_row CARD-scoped clerk 1.5 "/api/v1/reports/stock-card?product_id=$CARD_PRODUCT"

# The cash-flow CSV: time to first byte and to the last, and the server's peak
# resident memory over the answer (the kernel's high-water mark, reset before).
csv_case() { # name path
  local name=$1 path=$2 runs=${REPORTS_CSV_RUNS:-3} i ttfb total size peak bm m f ratio
  want "$name" || return 0
  TOKEN=$ADMIN_TOKEN
  stmts=$(trace_request "$name" "$path")
  : >"$OUT/$name.server.ms"
  : >"$OUT/$name.ttfb.ms"
  : >"$OUT/$name.sql.ms"
  : >"$OUT/$name.rss"
  pgbench_block "$name" 1 /dev/null
  for i in $(seq 1 "$runs"); do
    echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true
    read -r ttfb total size < <(curl -fsS -o /dev/null -H 'Accept: text/csv' \
      -w '%{time_starttransfer} %{time_total} %{size_download}\n' \
      -H "Authorization: Bearer $TOKEN" "$BASE$path")
    awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status" >>"$OUT/$name.rss"
    awk -v t="$ttfb" 'BEGIN {printf "%.3f\n", t * 1000}' >>"$OUT/$name.ttfb.ms"
    awk -v t="$total" 'BEGIN {printf "%.3f\n", t * 1000}' >>"$OUT/$name.server.ms"
    pgbench_block "$name" 2 "$OUT/$name.sql.ms"
  done
  read -r m _ < <("${DRIVER[@]}" stats "$OUT/$name.server.ms")
  read -r f _ < <("${DRIVER[@]}" stats "$OUT/$name.ttfb.ms")
  read -r bm _ < <("${DRIVER[@]}" stats "$OUT/$name.sql.ms")
  peak=$(sort -n "$OUT/$name.rss" | tail -1)
  ratio=$(ratio_of "$m" "$bm")
  printf '%-10s %-62s %9s %9s | %9s %9s %5s | %6s | first byte %s ms, peak RSS %.0f MB (%s bytes)\n' \
    "$name" "${path:0:62}" "$m" "-" "$bm" "-" "$stmts" "$ratio" "$f" "$((peak / 1024))" "$size" |
    tee -a "$OUT/table.txt"
}
csv_case CF-csv "/api/v1/reports/cashflow"
