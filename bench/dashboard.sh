#!/usr/bin/env bash
# The dashboard benchmark: GET /dashboard/kpis cold (the client's cached
# figures deleted before each request) and warm, /dashboard/charts and the
# point-of-sale dashboard /dashboard/pos, each polled by DASH_CLIENTS (20)
# clients over ten store scopes for DASH_SECONDS (60) s, over DASH_ORDERS
# (1,000,000) sales orders of two lines, DASH_INVOICES (300,000) invoices,
# DASH_PRODUCTS (50,000) products stocked in 5 warehouses, DASH_LOGS
# (2,000,000) activity-log rows, DASH_CUSTOMERS (200,000) customers and
# DASH_VISITS (100,000) visits. Prints p50 and p95 of the server, the
# statements one request runs (sign-in included), the database's CPU over the
# load (seconds, and cores busy on average), and for the requests that read
# the data the same statements run directly by pgbench with as many clients
# (traced from PostgreSQL's log, one transaction per request) as ratios. A
# warm KPI request reads no figures, so it has no SQL of its own to compare.
# Figures are printed, never asserted; the EXPLAIN (ANALYZE, BUFFERS) of each
# traced statement is in the output folder.
#
#   bash bench/dashboard.sh [BUILD_DIR]
#   DASH_ORDERS=100000 DASH_LOGS=200000 DASH_SECONDS=10 bash bench/dashboard.sh   # a quick check
#   DASH_ONLY="kpis-warm pos" bash bench/dashboard.sh
#
# The template database (migrated by the server, loaded by
# bench/dashboard_seed.sql) is kept while the bench services run (DASH_KEEP=1
# leaves them running, so a second run skips the load). Uses the bench
# services (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT): not beside another bench
# script of the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
ORDERS=${DASH_ORDERS:-1000000}
INVOICES=${DASH_INVOICES:-300000}
PRODUCTS=${DASH_PRODUCTS:-50000}
LOGS=${DASH_LOGS:-2000000}
CUSTOMERS=${DASH_CUSTOMERS:-200000}
VISITS=${DASH_VISITS:-100000}
CLIENTS=${DASH_CLIENTS:-20}
SECONDS_EACH=${DASH_SECONDS:-60}
SQL_ROUNDS=${DASH_SQL_ROUNDS:-10}
OUT="$ROOT/.data/bench/dashboard-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
LOAD=(/usr/bin/python3 "$ROOT/bench/dashboard_driver.py")

BENCH_NAME="dashboard bench"
BENCH_KEEP=${DASH_KEEP:-0}
SERVER_ENV=(LOG_LEVEL=warn)
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

RUN_DB=dashboard_run
EMAIL=dash-admin@bench.example.com
bench_database "dashboard_tpl_${ORDERS}_${INVOICES}_${PRODUCTS}_${LOGS}_${CUSTOMERS}_$VISITS" \
  bench/dashboard_seed.sql "$EMAIL" -v orders="$ORDERS" -v invoices="$INVOICES" \
  -v products="$PRODUCTS" -v logs="$LOGS" -v customers="$CUSTOMERS" -v visits="$VISITS"
# The ten scope users sign in with the administrator's new password.
"${RUN_PSQL[@]}" -c "UPDATE users SET password = (SELECT password FROM users WHERE email = '$EMAIL')
  WHERE email LIKE 'dash-scope-%@bench.example.com'"
start_server "$RUN_DB"

# One "token cache-key" line per scope user.
: >"$OUT/tokens.txt"
while IFS='|' read -r email stores; do
  bench_login "$email"
  echo "$TOKEN dashboard:kpis:scope:[$stores]" >>"$OUT/tokens.txt"
done < <("${RUN_PSQL[@]}" -tAc "SELECT u.email, string_agg(su.store_id::text, ' ' ORDER BY su.store_id)
  FROM users u JOIN store_users su ON su.user_id = u.id
  WHERE u.email LIKE 'dash-scope-%@bench.example.com' GROUP BY u.id, u.email ORDER BY u.id")
read -r TOKEN KEY < <(head -1 "$OUT/tokens.txt")

# The database's CPU time so far (ticks): its live processes and those gone.
PG_MASTER=$(head -1 "$ROOT/.data/bench/pg/data/postmaster.pid")
HZ=$(getconf CLK_TCK)
db_ticks() {
  local total pid
  total=$(awk '{print $16 + $17}' "/proc/$PG_MASTER/stat")
  for pid in $(pgrep -P "$PG_MASTER"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

explain() { # name: EXPLAIN (ANALYZE, BUFFERS) of the traced statements
  "${DRIVER[@]}" literal "$OUT/$1.sql" "$OUT/$1.sql.defines" | while IFS= read -r stmt; do
    case "$stmt" in SELECT*) ;; *) continue ;; esac
    echo "-- $stmt"
    "${RUN_PSQL[@]}" -c "EXPLAIN (ANALYZE, BUFFERS) ${stmt%;}"
  done >"$OUT/$1.explain.txt" 2>&1
}

# The statements of each request (a cold KPI request finds nothing cached),
# once the start-up replay of the confirm cascade (two seconds after start)
# has read its empty lists.
sleep 3
declare -A STMTS PATHS
PATHS[kpis-cold]=/api/v1/dashboard/kpis
PATHS[kpis-warm]=/api/v1/dashboard/kpis
PATHS[charts]=/api/v1/dashboard/charts
PATHS[pos]=/api/v1/dashboard/pos
want() { [ -z "${DASH_ONLY:-}" ] || [[ " $DASH_ONLY " == *" $1 "* ]]; }
"${LOAD[@]}" del "$ERP_BENCH_REDIS_PORT" "$KEY"
for name in kpis-cold kpis-warm charts pos; do
  want "$name" || continue
  if [ "$name" = kpis-warm ]; then
    curl -fsS -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE${PATHS[$name]}"
  fi
  STMTS[$name]=$(trace_request "$name" "${PATHS[$name]}" "$OUT/$name.json")
  explain "$name"
done
declare -A LINE CPU
for name in kpis-cold kpis-warm charts pos; do
  want "$name" || continue
  redis=()
  [ "$name" = kpis-cold ] && redis=("$ERP_BENCH_REDIS_PORT")
  c0=$(db_ticks)
  LINE[$name]=$("${LOAD[@]}" load "$BASE" "${PATHS[$name]}" "$OUT/tokens.txt" "$CLIENTS" \
    "$SECONDS_EACH" "$OUT/server.$name.ms" ${redis[@]+"${redis[@]}"})
  c1=$(db_ticks)
  CPU[$name]=$(awk -v t=$((c1 - c0)) -v hz="$HZ" -v s="$SECONDS_EACH" \
    'BEGIN {printf "%.0f s, %.2f cores", t / hz, t / hz / s}')
done
stop_server
for name in kpis-cold charts pos; do
  want "$name" || continue
  : >"$OUT/sql.$name.ms"
  pgbench_block "$name" "$SQL_ROUNDS" "$OUT/sql.$name.ms" "$CLIENTS"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
echo "dashboard bench: $ORDERS orders, $INVOICES invoices, $PRODUCTS products in 5 warehouses," \
  "$LOGS log rows, $CUSTOMERS customers, $VISITS visits; $CLIENTS clients over 10 scopes for" \
  "$SECONDS_EACH s each; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
{
  printf '%-10s %-24s %8s %8s | %8s %8s | %5s | %6s %6s | %-20s | %s\n' case request "p50 ms" \
    "p95 ms" "SQL p50" "SQL p95" stmts "p50 x" "p95 x" "database CPU" load
  for name in kpis-cold kpis-warm charts pos; do
    want "$name" || continue
    read -r m p < <("${DRIVER[@]}" stats "$OUT/server.$name.ms")
    sm=- sp=-
    [ -s "$OUT/sql.$name.ms" ] 2>/dev/null && read -r sm sp < <("${DRIVER[@]}" stats "$OUT/sql.$name.ms")
    printf '%-10s %-24s %8s %8s | %8s %8s | %5s | %6s %6s | %-20s | %s\n' "$name" \
      "${PATHS[$name]#/api/v1}" "$m" "$p" "$sm" "$sp" "${STMTS[$name]}" "$(ratio "$m" "$sm")" \
      "$(ratio "$p" "$sp")" "${CPU[$name]}" "${LINE[$name]}"
  done
} | tee "$OUT/table.txt"
echo "dashboard bench: traced SQL, plans and pgbench output in $OUT"
