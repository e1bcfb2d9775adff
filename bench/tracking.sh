#!/usr/bin/env bash
# The tracking benchmark: TRK_CLIENTS (50) dispatch screens poll
# GET /distribution/map every 5 seconds and read TRK_LATEST (5) latest positions
# (GET /shipments/{id}/tracking/latest of random active shipments) each time,
# for TRK_SECONDS (60), over TRK_EVENTS (5,000,000) tracking events and
# TRK_ACTIVE (3,000) in-transit shipments; once with Redis (the latest position
# cached for 60 seconds) and once without. p50 and p95 of the server beside the
# same statements run directly by pgbench with as many clients (traced from
# PostgreSQL's log, one transaction per request), and the statements one
# request runs. Figures are printed, never asserted.
#
#   bash bench/tracking.sh [BUILD_DIR]
#   TRK_EVENTS=200000 TRK_ACTIVE=500 TRK_SECONDS=15 bash bench/tracking.sh   # a quick check
#
# The template database (migrated by the server, loaded by
# bench/tracking_seed.sql) is kept while the bench services run (TRK_KEEP=1
# leaves them running, so a second run skips the load). Uses the bench
# services (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT): not beside another bench
# script of the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
EVENTS=${TRK_EVENTS:-5000000}
ACTIVE=${TRK_ACTIVE:-3000}
VEHICLES=${TRK_VEHICLES:-600}
CLIENTS=${TRK_CLIENTS:-50}
LATEST=${TRK_LATEST:-5}
SECONDS_RUN=${TRK_SECONDS:-60}
OUT="$ROOT/.data/bench/tracking-out"
STATS=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
LOAD=(/usr/bin/python3 "$ROOT/bench/tracking_driver.py")

BENCH_NAME="tracking bench"
BENCH_KEEP=${TRK_KEEP:-0}
SERVER_ENV=(LOG_LEVEL=warn)
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

TEMPLATE="tracking_tpl_${EVENTS}_$ACTIVE"
EMAIL=tracking-admin@bench.example.com
RUN_DB=tracking_run
if new_template "$TEMPLATE" "$EVENTS events, $ACTIVE active shipments"; then
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -v events="$EVENTS" -v active="$ACTIVE" \
    -v vehicles="$VEHICLES" -v hash="$UNUSABLE_HASH" -v admin_email="$EMAIL" \
    -f bench/tracking_seed.sql
fi
clone_run "$TEMPLATE"
new_password "$EMAIL"
"${RUN_PSQL[@]}" -tAc "SELECT id FROM shipments WHERE status = 'in_transit' ORDER BY id" >"$OUT/ids.txt"
FIRST_ID=$(head -1 "$OUT/ids.txt")

# The same statements through pgbench with as many clients at the rate the
# screens send them (transactions per second, over all clients); their p50
# and p95.
sql_direct() { # name transactions-per-client rate
  local args=()
  while IFS= read -r -d '' kv; do args+=(-D "$kv"); done <"$OUT/$1.sql.defines"
  rm -f "$OUT"/pgbench_log.*
  (cd "$OUT" && pgbench -n -M extended -c "$CLIENTS" -j "$CLIENTS" -t "$2" -R "$3" -l \
    --log-prefix=pgbench_log "${args[@]}" -f "$OUT/$1.sql" -h 127.0.0.1 -p "$PG_PORT" \
    -U postgres tracking_run >"$OUT/pgbench-$1.out" 2>&1)
  : >"$OUT/$1.sql.ms"
  "${STATS[@]}" pgbench-log 1 "$OUT/$1.sql.ms" "$OUT"/pgbench_log.*
  "${STATS[@]}" stats "$OUT/$1.sql.ms"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

ROWS=()
for mode in redis no-redis; do
  if [ "$mode" = no-redis ]; then SERVER_ENV=(LOG_LEVEL=warn REDIS_URL=); else SERVER_ENV=(LOG_LEVEL=warn); fi
  start_server "$RUN_DB"
  bench_login "$EMAIL"
  sleep 3 # the start-up replay of the confirm cascade
  MAP_STMTS=$(trace_request "map-$mode" /api/v1/distribution/map)
  # A miss: the shipment, then its newest event (and, with Redis, the entry written).
  redis-cli -p "$ERP_BENCH_REDIS_PORT" DEL "loc:shipment:$FIRST_ID" >/dev/null 2>&1 || true
  LATEST_STMTS=$(trace_request "latest-$mode" "/api/v1/shipments/$FIRST_ID/tracking/latest")
  : >"$OUT/map-$mode.ms"
  : >"$OUT/latest-$mode.ms"
  LINE=$("${LOAD[@]}" poll "$BASE" "$TOKEN" "$CLIENTS" "$SECONDS_RUN" "$OUT/ids.txt" "$LATEST" \
    "$OUT/map-$mode.ms" "$OUT/latest-$mode.ms")
  stop_server
  read -r M P < <("${STATS[@]}" stats "$OUT/map-$mode.ms")
  read -r SM SP < <(sql_direct "map-$mode" 5 "$(awk -v c="$CLIENTS" 'BEGIN {print c / 5}')")
  ROWS+=("$(printf '%-9s %-32s %8s %8s | %8s %8s | %5s | %6s %6s' "$mode" /distribution/map "$M" "$P" \
    "$SM" "$SP" "$MAP_STMTS" "$(ratio "$M" "$SM")" "$(ratio "$P" "$SP")")")
  read -r M P < <("${STATS[@]}" stats "$OUT/latest-$mode.ms")
  read -r SM SP < <(sql_direct "latest-$mode" 25 "$(awk -v c="$CLIENTS" -v l="$LATEST" 'BEGIN {print c * l / 5}')")
  ROWS+=("$(printf '%-9s %-32s %8s %8s | %8s %8s | %5s | %6s %6s' "$mode" "/shipments/{id}/tracking/latest" \
    "$M" "$P" "$SM" "$SP" "$LATEST_STMTS" "$(ratio "$M" "$SM")" "$(ratio "$P" "$SP")")")
  ROWS+=("          ($LINE)")
done

echo "tracking bench: $EVENTS events, $ACTIVE active shipments, $CLIENTS clients polling for" \
  "$SECONDS_RUN s; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-32s %8s %8s | %8s %8s | %5s | %6s %6s\n' mode request "p50 ms" "p95 ms" "SQL p50" \
  "SQL p95" stmts "p50 x" "p95 x" | tee "$OUT/table.txt"
printf '%s\n' "${ROWS[@]}" | tee -a "$OUT/table.txt"
echo "  the latest-position SQL is that of a cache miss; with Redis most reads hit the cache"
echo "tracking bench: traced SQL and pgbench output in $OUT"
