#!/usr/bin/env bash
# The delivery-order list under load: DO_CLIENTS (20) clients list
# GET /delivery-orders?per_page=100&search=2026 over DO_COUNT (200,000) delivery
# orders, DO_REQUESTS (25) requests each; p50 and p95 of the server beside the
# same statements run directly by pgbench with as many clients (traced from
# PostgreSQL's log, one transaction per request), and the statements one request
# runs. Figures are printed, never asserted.
#
#   bash bench/delivery_orders.sh [BUILD_DIR]
#   DO_COUNT=5000 DO_ORDERS=500 DO_REQUESTS=5 bash bench/delivery_orders.sh   # a quick check
#
# The template database (migrated by the server, loaded by
# bench/delivery_orders_seed.sql) is kept while the bench services run
# (DO_KEEP=1 leaves them running, so a second run skips the load). Uses the
# bench services (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT): not beside another
# bench script of the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
COUNT=${DO_COUNT:-200000}
ORDERS=${DO_ORDERS:-20000}
CLIENTS=${DO_CLIENTS:-20}
REQUESTS=${DO_REQUESTS:-25}
LIST_PATH="/api/v1/delivery-orders?per_page=100&search=2026"
OUT="$ROOT/.data/bench/delivery-orders-out"
STATS=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
LOAD=(/usr/bin/python3 "$ROOT/bench/delivery_orders_driver.py")

BENCH_NAME="delivery bench"
BENCH_KEEP=${DO_KEEP:-0}
SERVER_ENV=(LOG_LEVEL=warn)
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

TEMPLATE="delivery_tpl_${COUNT}_$ORDERS"
EMAIL=delivery-admin@bench.example.com
RUN_DB=delivery_run
if new_template "$TEMPLATE" "$COUNT delivery orders over $ORDERS sales orders"; then
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -v dos="$COUNT" -v orders="$ORDERS" \
    -v hash="$UNUSABLE_HASH" -v admin_email="$EMAIL" -f bench/delivery_orders_seed.sql
fi
clone_run "$TEMPLATE"
new_password "$EMAIL"
start_server "$RUN_DB"
bench_login "$EMAIL"

# The statements of one request, as a pgbench script, once the start-up
# replay of the confirm cascade (two seconds after start) has run.
sleep 3
STMTS=$(trace_request DO-list "$LIST_PATH" "$OUT/answer.json")
read -r ROWS TOTAL < <(/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["data"]), d["meta"]["pagination"]["total"])' "$OUT/answer.json")

# The server under CLIENTS clients, then the same statements through pgbench.
: >"$OUT/server.ms"
LINE=$("${LOAD[@]}" load "$BASE" "$LIST_PATH" "$TOKEN" "$CLIENTS" "$REQUESTS" "$OUT/server.ms")
stop_server
args=()
while IFS= read -r -d '' kv; do args+=(-D "$kv"); done <"$OUT/DO-list.sql.defines"
rm -f "$OUT"/pgbench_log.*
(cd "$OUT" && pgbench -n -M extended -c "$CLIENTS" -j "$CLIENTS" -t "$REQUESTS" -l \
  --log-prefix=pgbench_log "${args[@]}" -f "$OUT/DO-list.sql" -h 127.0.0.1 -p "$PG_PORT" \
  -U postgres delivery_run >"$OUT/pgbench.out" 2>&1)
: >"$OUT/sql.ms"
"${STATS[@]}" pgbench-log 1 "$OUT/sql.ms" "$OUT"/pgbench_log.*
read -r M P < <("${STATS[@]}" stats "$OUT/server.ms")
read -r SM SP < <("${STATS[@]}" stats "$OUT/sql.ms")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
echo "delivery bench: $COUNT delivery orders, $CLIENTS clients x $REQUESTS requests;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %8s %8s | %8s %8s | %5s | %6s %6s\n' request "p50 ms" "p95 ms" "SQL p50" "SQL p95" \
  stmts "p50 x" "p95 x"
printf '%-44s %8s %8s | %8s %8s | %5s | %6s %6s\n' "${LIST_PATH#/api/v1}" "$M" "$P" "$SM" "$SP" \
  "$STMTS" "$(ratio "$M" "$SM")" "$(ratio "$P" "$SP")" | tee "$OUT/table.txt"
echo "  $LINE; a page of $ROWS rows of $TOTAL matches"
echo "delivery bench: traced SQL and pgbench output in $OUT"
