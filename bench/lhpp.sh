#!/usr/bin/env bash
# The collection-sheet benchmarks, two scenarios (LHPP_SCENARIO):
#
# delivery (the default): LHPP_CLIENTS (20) clients each run LHPP_ROUNDS (25)
# rounds of GET /lhpp (page 1), GET /lhpp/{id} and one cash payment
# (POST /lhpp/{id}/payments) over LHPP_DOS (100,000) filed, dispatched
# delivery orders on LHPP_SHEETS (40,000) sheets, each with an invoice, a third
# paid in cash and deposited.
#
# sales: the billing-visit sheets, recomputed from every visit on each read:
# LHPP_CLIENTS (2) clients each run LHPP_ROUNDS (3) rounds of GET /lhpp/sales
# (page 1), the same with status=belum_ditagih (which judges every sheet),
# GET /lhpp/sales/{id} and one cash payment of an invoice on the
# sheet, over LHPP_VISITS (300,000) billing visits by LHPP_SALES (100) sales
# persons to LHPP_CUSTOMERS (20,000) customers with three open invoices each.
#
# p50 and p95 of the server; for the two reads beside the same statements run
# directly by pgbench with as many clients (traced from PostgreSQL's log, one
# transaction per request); the statements one request runs, and the server's
# peak resident memory over the load. The payment writes numbered rows, so its
# SQL is counted, not replayed. Figures are printed, never asserted.
#
#   bash bench/lhpp.sh [BUILD_DIR]
#   LHPP_DOS=5000 LHPP_SHEETS=2000 LHPP_ROUNDS=5 bash bench/lhpp.sh   # a quick check
#   LHPP_SCENARIO=sales bash bench/lhpp.sh
#   LHPP_SCENARIO=sales LHPP_VISITS=20000 LHPP_CUSTOMERS=2000 bash bench/lhpp.sh
#
# The template database (migrated by the server, loaded by the scenario's
# seed) is kept while the bench services run (LHPP_KEEP=1 leaves them running,
# so a second run skips the load). Uses the bench services (ERP_BENCH_PG_PORT,
# ERP_BENCH_REDIS_PORT): not beside another bench script of the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
SCENARIO=${LHPP_SCENARIO:-delivery}
case "$SCENARIO" in
delivery)
  DOS=${LHPP_DOS:-100000}
  SHEETS=${LHPP_SHEETS:-40000}
  CLIENTS=${LHPP_CLIENTS:-20}
  ROUNDS=${LHPP_ROUNDS:-25}
  API=/api/v1/lhpp
  PAY_KEY=do_id
  TEMPLATE="lhpp_tpl_${DOS}_$SHEETS"
  SEED=(bench/lhpp_seed.sql -v dos="$DOS" -v sheets="$SHEETS")
  VOLUME="$DOS delivery orders on $SHEETS sheets"
  # Unpaid delivery orders, one per sheet: the payments.
  TARGETS="SELECT DISTINCT ON (gi.group_id) gi.group_id, gi.delivery_order_id
    FROM lhpp_group_items gi JOIN delivery_orders o ON o.id = gi.delivery_order_id
    JOIN invoices i ON i.sales_order_id = o.sales_order_id AND i.status = 'unpaid'
    ORDER BY gi.group_id, gi.delivery_order_id"
  ;;
sales)
  VISITS=${LHPP_VISITS:-300000}
  SALES=${LHPP_SALES:-100}
  CUSTOMERS=${LHPP_CUSTOMERS:-20000}
  CLIENTS=${LHPP_CLIENTS:-2}
  ROUNDS=${LHPP_ROUNDS:-3}
  API=/api/v1/lhpp/sales
  PAY_KEY=invoice_id
  TEMPLATE="lhpp_sales_tpl_${VISITS}_${SALES}_$CUSTOMERS"
  SEED=(bench/lhpp_sales_seed.sql -v visits="$VISITS" -v sales="$SALES" -v customers="$CUSTOMERS")
  VOLUME="$VISITS billing visits of $SALES sales persons to $CUSTOMERS customers"
  # One open invoice of each sheet (sales id + yyyymmdd x 1,000,000): the payments.
  TARGETS="SELECT DISTINCT ON (v.sales_id, v.visit_date)
      to_char(v.visit_date, 'YYYYMMDD')::bigint * 1000000 + v.sales_id, i.id
    FROM sales_visits v JOIN invoices i ON i.customer_id = v.customer_id AND i.status = 'unpaid'
    WHERE v.visit_type = 'billing' ORDER BY v.sales_id, v.visit_date, i.id"
  ;;
*) echo "lhpp bench: LHPP_SCENARIO is delivery or sales" >&2; exit 2 ;;
esac
OUT="$ROOT/.data/bench/lhpp-out"
[ "$SCENARIO" = delivery ] || OUT="$ROOT/.data/bench/lhpp-$SCENARIO-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
LOAD=(/usr/bin/python3 "$ROOT/bench/lhpp_driver.py")

BENCH_NAME="lhpp bench"
BENCH_KEEP=${LHPP_KEEP:-0}
SERVER_ENV=(LOG_LEVEL=warn)
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

RUN_DB=lhpp_run
EMAIL=lhpp-admin@bench.example.com
bench_database "$TEMPLATE" "${SEED[0]}" "$EMAIL" "${SEED[@]:1}"
# In a shuffled order.
"${RUN_PSQL[@]}" -tAc "$TARGETS" | shuf --random-source=<(yes) >"$OUT/targets.txt"
IFS='|' read -r SHEET LINE_ID < <(head -1 "$OUT/targets.txt")
start_server "$RUN_DB"
bench_login "$EMAIL"

# The statements of each request once the start-up replay of the confirm
# cascade (two seconds after start) has run.
sleep 3
LIST_STMTS=$(trace_request lhpp-list "$API?page=1" "$OUT/list.json")
STATUS_STMTS=-
if [ "$SCENARIO" = sales ]; then
  STATUS_STMTS=$(trace_request lhpp-status "$API?page=1&status=belum_ditagih" "$OUT/status.json")
fi
GET_STMTS=$(trace_request lhpp-get "$API/$SHEET" "$OUT/get.json")
PAY_STMTS=$(trace_request lhpp-pay "$API/$SHEET/payments" "$OUT/pay.json" -X POST \
  -H 'Content-Type: application/json' -H "Idempotency-Key: lhpp-bench-trace-$PASSWORD" \
  -d "{\"$PAY_KEY\":$LINE_ID,\"amount\":1000,\"payment_method\":\"cash\"}")
read -r ROWS TOTAL < <(/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["data"]), d["meta"]["pagination"]["total"])' "$OUT/list.json")

# The server under CLIENTS clients, its peak resident memory (the kernel's
# high-water mark, reset before the load), then the reads' SQL through pgbench.
RSS_START=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status")
echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true
LINE=$("${LOAD[@]}" load "$BASE" "$TOKEN" "$CLIENTS" "$ROUNDS" "$OUT/targets.txt" "$OUT/server" \
  "$SCENARIO")
PEAK=$(awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status")
stop_server
: >"$OUT/sql.list.ms"
: >"$OUT/sql.get.ms"
pgbench_block lhpp-list "$ROUNDS" "$OUT/sql.list.ms" "$CLIENTS"
if [ "$SCENARIO" = sales ]; then
  : >"$OUT/sql.status.ms"
  pgbench_block lhpp-status "$ROUNDS" "$OUT/sql.status.ms" "$CLIENTS"
fi
pgbench_block lhpp-get "$ROUNDS" "$OUT/sql.get.ms" "$CLIENTS"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
row() { # request kind stmts
  local m p sm=- sp=-
  read -r m p < <("${DRIVER[@]}" stats "$OUT/server.$2.ms")
  [ "$2" = pay ] || read -r sm sp < <("${DRIVER[@]}" stats "$OUT/sql.$2.ms")
  printf '%-32s %8s %8s | %8s %8s | %5s | %6s %6s\n' "$1" "$m" "$p" "$sm" "$sp" "$3" \
    "$(ratio "$m" "$sm")" "$(ratio "$p" "$sp")"
}
echo "lhpp bench ($SCENARIO): $VOLUME, $CLIENTS clients x $ROUNDS rounds;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
{
  printf '%-32s %8s %8s | %8s %8s | %5s | %6s %6s\n' request "p50 ms" "p95 ms" "SQL p50" "SQL p95" \
    stmts "p50 x" "p95 x"
  row "${API#/api/v1}?page=1" list "$LIST_STMTS"
  if [ "$SCENARIO" = sales ]; then row "  &status=belum_ditagih" status "$STATUS_STMTS"; fi
  row "${API#/api/v1}/{id}" get "$GET_STMTS"
  row "POST ${API#/api/v1}/{id}/payments" pay "$PAY_STMTS"
} | tee "$OUT/table.txt"
echo "  $LINE; a page of $ROWS rows of $TOTAL sheets" | tee -a "$OUT/table.txt"
awk -v s="$RSS_START" -v p="$PEAK" 'BEGIN {printf "  server memory: %.0f MB before the load, peak %.0f MB during it\n", s / 1024, p / 1024}' |
  tee -a "$OUT/table.txt"
echo "lhpp bench: traced SQL and pgbench output in $OUT"
