#!/usr/bin/env bash
# The sales-force benchmark: the live map over SF_PINGS (20,000,000) location
# pings of SF_SALES (1,000) sales people, and SF_CLIENTS (20) concurrent
# target lists of SF_TARGETS (500) targets in one month against SF_ORDERS
# (1,000,000) orders and SF_VISITS (200,000) visits.
#
#   bash bench/salesforce.sh [BUILD_DIR]
#   SF_PINGS=2000000 SF_ORDERS=100000 bash bench/salesforce.sh   # a tenth of the size
#
# A template database is migrated by the server, loaded by
# bench/salesforce_seed.sql and kept while the bench services run
# (SF_KEEP=1 leaves them running, so a second run skips the load); every run
# clones it. The live map is measured warm (SF_WARM 3, then SF_RUNS 20 GETs,
# median and p95) beside its latest-position statement run directly through
# pgbench, and beside the plain DISTINCT ON form that reads every ping. The
# target lists run SF_CLIENTS at once, SF_LIST_RUNS (3) each, beside one list
# alone; while they run, the server's connections to the database are sampled
# (its pool waits when they stand at the pool's size, SF_POOL 10 here).
# Goals are printed, never asserted. Uses the bench services on ports of its
# own (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
SALES=${SF_SALES:-1000}
PINGS=${SF_PINGS:-20000000}
ORDERS=${SF_ORDERS:-1000000}
VISITS=${SF_VISITS:-200000}
TARGETS=${SF_TARGETS:-500}
CLIENTS=${SF_CLIENTS:-20}
LIST_RUNS=${SF_LIST_RUNS:-3}
WARM=${SF_WARM:-3}
RUNS=${SF_RUNS:-20}
POOL=${SF_POOL:-10}
OUT="$ROOT/.data/bench/salesforce-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
SF_DRIVER=(/usr/bin/python3 "$ROOT/bench/salesforce_driver.py")
PERIOD=$(date -u +%Y-%m)

BENCH_NAME="salesforce bench"
BENCH_KEEP=${SF_KEEP:-0}
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh
SAMPLER_PID=""
stop_sampler() { [ -z "$SAMPLER_PID" ] || kill "$SAMPLER_PID" 2>/dev/null || true; }
trap 'stop_sampler; cleanup' EXIT

# ---- the template ----------------------------------------------------------------

TEMPLATE="sf_tpl_${PINGS}_${ORDERS}_${PERIOD/-/}"
EMAIL=sf-admin@bench.example.com
if new_template "$TEMPLATE"; then
  t1=$(date +%s)
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -v sales="$SALES" -v pings="$PINGS" \
    -v orders="$ORDERS" -v visits="$VISITS" -v targets="$TARGETS" -v period="$PERIOD" \
    -v hash="$UNUSABLE_HASH" -v admin_email="$EMAIL" -f bench/salesforce_seed.sql
  echo "salesforce bench: loaded and analysed in $(($(date +%s) - t1)) s"
fi

RUN_DB=sf_run
clone_run "$TEMPLATE"
new_password "$EMAIL"
start_server "$RUN_DB" "$POOL"
bench_login "$EMAIL"
read -r N_PINGS N_SALES < <("${RUN_PSQL[@]}" -tA -F ' ' -c \
  "SELECT (SELECT count(*) FROM sales_locations), (SELECT count(*) FROM employees)")
echo "salesforce bench: $N_PINGS pings of $N_SALES sales people; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- the live map --------------------------------------------------------------------

# The server's statement, and the plain form that reads every ping.
cat >"$OUT/latest.sql" <<'SQL'
WITH RECURSIVE s AS ( (SELECT sales_id FROM sales_locations WHERE sales_id IS NOT NULL ORDER BY sales_id LIMIT 1) UNION ALL SELECT (SELECT l.sales_id FROM sales_locations l WHERE l.sales_id > s.sales_id ORDER BY l.sales_id LIMIT 1) FROM s WHERE s.sales_id IS NOT NULL) SELECT p.* FROM ( SELECT x.* FROM s CROSS JOIN LATERAL (SELECT l.id, l.sales_id, l.latitude::float8, l.longitude::float8, l.accuracy::float8, l.speed::float8, l.heading::float8, l.battery_level::int, l.recorded_at FROM sales_locations l WHERE l.sales_id = s.sales_id ORDER BY l.recorded_at DESC LIMIT 1) x WHERE s.sales_id IS NOT NULL UNION ALL (SELECT l.id, l.sales_id, l.latitude::float8, l.longitude::float8, l.accuracy::float8, l.speed::float8, l.heading::float8, l.battery_level::int, l.recorded_at FROM sales_locations l WHERE l.sales_id IS NULL ORDER BY l.recorded_at DESC LIMIT 1)) p ORDER BY p.sales_id NULLS LAST;
SQL
cat >"$OUT/distinct_on.sql" <<'SQL'
SELECT DISTINCT ON (sales_id) id, sales_id, latitude, longitude, accuracy, speed, heading, battery_level, recorded_at FROM sales_locations ORDER BY sales_id, recorded_at DESC;
SQL
pgbench_ms() { # script count out
  rm -f "$OUT"/pgbench_log.*
  (cd "$OUT" && pgbench -n -M extended -c 1 -j 1 -t "$2" -l --log-prefix=pgbench_log \
    -f "$1" -h 127.0.0.1 -p "$PG_PORT" -U postgres sf_run >>"$OUT/pgbench.out" 2>&1)
  "${DRIVER[@]}" pgbench-log 1 "$3" "$OUT"/pgbench_log.*
  rm -f "$OUT"/pgbench_log.*
}
: >"$OUT/map.ms"
: >"$OUT/map.sql.ms"
: >"$OUT/map.distinct.ms"
"${DRIVER[@]}" time "$BASE" /api/v1/sales-tracking/livemap "$TOKEN" "$WARM" "$RUNS" "$OUT/map.ms" >/dev/null
pgbench_ms "$OUT/latest.sql" $((RUNS + 1)) "$OUT/map.sql.ms"
pgbench_ms "$OUT/distinct_on.sql" 4 "$OUT/map.distinct.ms"
read -r m p < <("${DRIVER[@]}" stats "$OUT/map.ms")
read -r sm sp < <("${DRIVER[@]}" stats "$OUT/map.sql.ms")
read -r dm _ < <("${DRIVER[@]}" stats "$OUT/map.distinct.ms")
"${RUN_PSQL[@]}" -c "EXPLAIN (ANALYZE, BUFFERS) $(cat "$OUT/latest.sql")" >"$OUT/latest.explain.txt" 2>&1
awk -v m="$m" -v p="$p" -v sm="$sm" -v sp="$sp" -v dm="$dm" 'BEGIN {
  printf "LIVE-MAP   GET /sales-tracking/livemap  median %s ms p95 %s ms | same SQL median %s p95 %s | ratio %.2f | every-ping DISTINCT ON median %s ms (%.0fx the walk) | goal p95 <= 250 ms %s\n",
    m, p, sm, sp, (sm > 0 ? m / sm : 0), dm, (sm > 0 ? dm / sm : 0), (p <= 250 ? "met" : "MISSED")
}' | tee -a "$OUT/table.txt"

# ---- concurrent target lists ---------------------------------------------------------

LIST="/api/v1/sales-targets?period=$PERIOD"
: >"$OUT/list.alone.ms"
: >"$OUT/list.concurrent.ms"
"${DRIVER[@]}" time "$BASE" "$LIST" "$TOKEN" 1 "$LIST_RUNS" "$OUT/list.alone.ms" >/dev/null
( while :; do
    "${ADMIN_PSQL[@]}" -tAc "SELECT count(*) FROM pg_stat_activity WHERE datname = 'sf_run' AND state <> 'idle' AND pid <> pg_backend_pid()" 2>/dev/null
    sleep 0.2
  done >"$OUT/busy.samples" ) &
SAMPLER_PID=$!
line=$("${SF_DRIVER[@]}" concurrent "$BASE" "$LIST" "$TOKEN" "$CLIENTS" "$LIST_RUNS" "$OUT/list.concurrent.ms")
kill "$SAMPLER_PID" 2>/dev/null || true
wait "$SAMPLER_PID" 2>/dev/null || true
SAMPLER_PID=""
read -r am ap < <("${DRIVER[@]}" stats "$OUT/list.alone.ms")
read -r cm cp < <("${DRIVER[@]}" stats "$OUT/list.concurrent.ms")
read -r peak at_pool samples < <(awk -v pool="$POOL" '{n++; if ($1 > max) max = $1; if ($1 >= pool) full++}
  END {printf "%d %d %d\n", max, full, n}' "$OUT/busy.samples")
awk -v am="$am" -v ap="$ap" -v cm="$cm" -v cp="$cp" -v line="$line" -v c="$CLIENTS" -v t="$TARGETS" \
  -v peak="$peak" -v full="$at_pool" -v n="$samples" -v pool="$POOL" 'BEGIN {
  printf "TARGETS    %d clients x GET /sales-targets (%d targets): %s | median %s ms p95 %s ms | one list alone median %s p95 %s | p95 ratio %.2f | busy connections peak %d of a pool of %d, at the pool size in %d of %d samples (requests waited for a connection)\n",
    c, t, line, cm, cp, am, ap, (ap > 0 ? cp / ap : 0), peak, pool, full, n
}' | tee -a "$OUT/table.txt"
echo
echo "salesforce bench: latencies, pgbench output and EXPLAIN (ANALYZE, BUFFERS) in $OUT"
