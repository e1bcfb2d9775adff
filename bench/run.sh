#!/usr/bin/env bash
# make bench: measures the built server the way its users load it, against a
# durable PostgreSQL (fsync on) and a Redis of its own, and prints each figure
# next to the same SQL through pgbench in the same run, because this machine is
# shared and noisy. Requests go to 127.0.0.1 only; every scenario is bounded in
# time (BENCH_DURATION seconds, 10 by default). Aims are printed, never asserted.
#
#   bash bench/run.sh [BUILD_DIR]
#   BENCH_DURATION=5 BENCH_ONLY="product stockin_hot" bash bench/run.sh build
#
# Scenarios (bench/scenarios.sh): GET /health, sign-in, GET /api/v1/auth/me, a
# product list page, one product, and, once the inventory routes are mounted,
# the stock list, stock-in on distinct products (open loop at 500/s) and
# stock-in on one hot product. For each one the SQL that one request runs is
# traced from PostgreSQL's log and replayed by pgbench (-M prepared) at the
# same concurrency: the ratio is server requests/s over pgbench transactions/s
# (for the fixed-rate scenario, pgbench's p99 over the server's at that rate).
# "cores" is how many cores the server process kept busy during the load;
# "redis" is the Redis work the server caused (commands per request and the
# cores redis-server kept busy), which is server cost pgbench does not pay;
# "load" is the machine's one-minute load average when the figure was taken.
# Under each scenario a "where" line tells what bounds it: each event loop's
# busy share of the run, the share it waited for a core and the share it was
# off the CPU (idle in epoll or blocked), the loops' voluntary switches per
# request, the cores the server's other threads used, how many of the
# server's PostgreSQL sessions were open and running a statement (all of the
# pool's open and busy: requests queued for one), what requests waited for
# connections by the server's own clock (the share of database acquires that
# queued and the time queued per request, the database and Redis connections
# opened and the time that took, and the rate limiter calls carried per write of the
# loops' shared Redis connections; read by SIGUSR1, see server_waits), and the load generator's
# own cores (a generator short of cores caps the rate). The till runs twice:
# closed loop (16 tills, no pause, beside pgbench's replay of the sale) and
# open loop (64 tills, one sale every 2 s each, p50 and p99).
# Each scenario starts with a timed warm-up (BENCH_WARMUP seconds, 2 by
# default); closed-loop scenarios then run server, pgbench, server again, so
# the ratio is given in both orders (server first / pgbench first). A
# scenario run with SCENARIO_PAIRS=N interleaves N pgbench loads with N + 1
# server loads of shorter length and gives each order's median ratio; the
# one-row reads and the closed-loop till run so, with three pairs.
#
# After the scenarios, the public one-row GET runs with the server held to two
# cores (taskset) at a fixed 2,000 requests/s, and a profile counts system
# calls (strace -c) and instructions (valgrind callgrind; perf counters are
# not available on every machine) per request for GET /products/{id} and the
# authenticated one-row GET. BENCH_PROFILE=0 skips the profile.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
export BENCH_DIR="$ROOT/bench"
DURATION=${BENCH_DURATION:-10}
WARMUP=${BENCH_WARMUP:-2}
# BENCH_SERVER_BIN measures another build of the server (before/after figures).
SERVER_BIN=${BENCH_SERVER_BIN:-"$BUILD_DIR/cmd/server/erp_server"}
LOADGEN="$BUILD_DIR/bench/bench_loadgen"
OUT="$ROOT/.data/bench/out"
PG_LOG="$ROOT/.data/bench/pg/postgres.log"
NPROC=$(nproc)

for bin in "$SERVER_BIN" "$LOADGEN"; do
  [ -x "$bin" ] || { echo "bench: $bin not built (run make build)" >&2; exit 1; }
done
for tool in wrk pgbench psql curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool missing (run scripts/deps.sh)" >&2; exit 1; }
done

# ---- services and server ----------------------------------------------------

# shellcheck source=bench/server_lib.sh
source bench/server_lib.sh
RSS_PID=""
cleanup() {
  if [ -n "${CG_PID:-}" ]; then kill -TERM "$CG_PID" 2>/dev/null || true; fi
  if [ -n "${PGW_PID:-}" ]; then kill "$PGW_PID" 2>/dev/null || true; fi
  if [ -n "$RSS_PID" ]; then kill "$RSS_PID" 2>/dev/null || true; fi
  stop_server
  bash scripts/services.sh stop bench >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh, durable cluster and an empty Redis for every run.
bash scripts/services.sh stop bench >/dev/null 2>&1 || true
bash scripts/services.sh start bench
eval "$(bash scripts/services.sh env bench)"
rm -rf "$OUT"
mkdir -p "$OUT"
PSQL=(psql -X -q -v ON_ERROR_STOP=1 "$DATABASE_URL")

# Limits far above what a run sends (server_lib.sh): the limiters still count
# every request in Redis, as in production, but never refuse one.
start_server_at "$DATABASE_URL" "$OUT/server.log" bench

# ---- data ----------------------------------------------------------------------

PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$PASSWORD")
ADMIN_EMAIL=admin@bench.example.com
"${PSQL[@]}" -v hash="$HASH" -v admin_email="$ADMIN_EMAIL" -f bench/seed.sql >/dev/null
read -r PRODUCT_MIN PRODUCT_MAX < <("${PSQL[@]}" -tA -F ' ' -c \
  "SELECT min(id), max(id) FROM products WHERE code LIKE 'BENCH-%'")
read -r WAREHOUSE_MIN WAREHOUSE_MAX < <("${PSQL[@]}" -tA -F ' ' -c \
  "SELECT min(id), max(id) FROM warehouses WHERE code LIKE 'BWH-%'")
export BENCH_PRODUCT_MIN=$PRODUCT_MIN BENCH_PRODUCT_MAX=$PRODUCT_MAX
export BENCH_WAREHOUSE_MIN=$WAREHOUSE_MIN BENCH_WAREHOUSE_MAX=$WAREHOUSE_MAX
export BENCH_PASSWORD=$PASSWORD

sign_in() {
  curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"$PASSWORD\"}" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])'
}
BENCH_TOKEN=$(sign_in bench-user-01@bench.example.com)
ADMIN_TOKEN=$(sign_in "$ADMIN_EMAIL")
# Store managers: one token for the single-token scenario, twenty for the many.
MANAGER_TOKENS=()
for i in $(seq -w 1 20); do MANAGER_TOKENS+=("$(sign_in "bench-manager-$i@bench.example.com")"); done
MANAGER_TOKEN=${MANAGER_TOKENS[0]}
MANAGER_TOKENS_CSV=$(IFS=,; echo "${MANAGER_TOKENS[*]}")
export BENCH_TOKEN ADMIN_TOKEN MANAGER_TOKEN MANAGER_TOKENS_CSV

REDIS_CLI=(redis-cli -h 127.0.0.1 -p "$(sed -E 's#.*:([0-9]+)/.*#\1#' <<<"$REDIS_URL")")
REDIS_PID=$("${REDIS_CLI[@]}" info server | sed -n 's/^process_id:\([0-9]*\).*/\1/p')
redis_calls() { "${REDIS_CLI[@]}" info commandstats | sed -n 's/.*:calls=\([0-9]*\),.*/\1/p' | awk '{s+=$1} END {print s+0}'; }
redis_ticks() { awk '{print $14 + $15}' "/proc/$REDIS_PID/stat" 2>/dev/null || echo 0; }
loadavg() { cut -d' ' -f1 /proc/loadavg; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat" 2>/dev/null || echo 0; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status" 2>/dev/null || echo 0; }
sleep 1
RSS_IDLE_KB=$(rss_kb)

# Inventory routes are wired into the route table once that subsystem lands.
inventory_mounted() {
  grep -q "inventory" cmd/server/routes.cpp &&
    [ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $ADMIN_TOKEN" \
      "$BASE/api/v1/inventory/stock?per_page=1")" != 404 ]
}
INVENTORY=no
if inventory_mounted; then INVENTORY=yes; fi

# ---- measuring -------------------------------------------------------------------

# Statements of one request, between two markers in PostgreSQL's log.
# Each line carries its virtual transaction id, so that statements the server
# sent in one pipeline outside a transaction block (one implicit transaction)
# are replayed in one too.
trace_on() {
  "${PSQL[@]}" -c "ALTER SYSTEM SET log_statement = 'all'" \
    -c "ALTER SYSTEM SET log_line_prefix = '%m [%p] %v '" -c "SELECT pg_reload_conf()" >/dev/null
  sleep 0.3
}
trace_off() {
  "${PSQL[@]}" -c "ALTER SYSTEM RESET log_statement" -c "ALTER SYSTEM RESET log_line_prefix" \
    -c "SELECT pg_reload_conf()" >/dev/null
}
marker() { "${PSQL[@]}" -c "SELECT 'bench-trace-$1:$2'" >/dev/null; }

# Samples the server's resident memory while a load runs; keeps the peak.
rss_watch_start() {
  echo 0 >"$OUT/rss_peak"
  (
    peak=0
    while :; do
      r=$(rss_kb)
      if [ "${r:-0}" -gt "$peak" ]; then peak=$r; echo "$peak" >"$OUT/rss_peak"; fi
      sleep 0.25
    done
  ) &
  RSS_PID=$!
}
rss_watch_stop() {
  kill "$RSS_PID" 2>/dev/null || true
  wait "$RSS_PID" 2>/dev/null || true
  RSS_PID=""
  cat "$OUT/rss_peak"
}
RSS_LOAD_PEAK_KB=0

# Samples the server's PostgreSQL sessions while a load runs (all client
# sessions but this one's and pgbench's, the shared-state listener included):
# running a statement, and open. With all of the pool's sessions open and
# busy, requests queue for one; with some idle, the pool was not the limit.
PG_MAX_CONNS=25
pg_watch_start() {
  : >"$OUT/pg_sessions"
  (
    while :; do
      "${PSQL[@]}" -tA -F ' ' -c "/* bench sessions */ SELECT count(*) FILTER (WHERE state = 'active'), count(*)
        FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()
        AND datname = current_database() AND application_name NOT LIKE 'pgbench%'" \
        >>"$OUT/pg_sessions" 2>/dev/null || true
      sleep 0.2
    done
  ) &
  PGW_PID=$!
}
pg_watch_stop() {
  kill "$PGW_PID" 2>/dev/null || true
  wait "$PGW_PID" 2>/dev/null || true
  awk -v max="$PG_MAX_CONNS" 'NF == 2 {a += $1; o += $2; if ($2 > m) m = $2; n++}
    END {if (n) printf "PostgreSQL sessions running a statement %.1f of %.1f open (at most %d; pool bound %d)", a / n, o / n, m, max; else print "PostgreSQL sessions -"}' \
    "$OUT/pg_sessions"
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1; }

# pgbench on a traced script: "tps p50_ms p99_ms failed". With a rate, at that
# rate (-R: latency then counts from the scheduled start, like bench_loadgen).
run_pgbench() {
  local name=$1 conc=$2 rate=${3:-} script="$OUT/$1.pgbench.sql"
  local args=()
  if [ -n "$rate" ]; then args+=(-R "$rate"); fi
  while IFS= read -r -d '' kv; do args+=(-D "$kv"); done <"$script.defines"
  local threads=$((conc < 4 ? conc : 4))
  rm -f "$OUT/pgbench_log."*
  (cd "$OUT" && pgbench -n -M prepared -c "$conc" -j "$threads" -T "$DURATION" \
    -l --log-prefix=pgbench_log --sampling-rate=0.2 "${args[@]}" -f "$script" \
    -h 127.0.0.1 -p "$(sed -E 's#.*:([0-9]+)/.*#\1#' <<<"$DATABASE_URL")" -U postgres erp \
    >"$OUT/$name.pgbench.out" 2>&1) || true
  local tps failed
  tps=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$OUT/$name.pgbench.out" | head -1)
  failed=$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' "$OUT/$name.pgbench.out")
  if [ -z "$tps" ]; then
    echo "0 0 0 error"
    return
  fi
  local pct
  pct=$(cat "$OUT"/pgbench_log.* 2>/dev/null | awk '{print $3}' | sort -n |
    awk '{a[NR]=$1} END {if (NR==0) {print "0 0"} else {i=int(NR*0.5); if(i<1)i=1; j=int(NR*0.99); if(j<1)j=1; printf "%.3f %.3f", a[i]/1000, a[j]/1000}}')
  rm -f "$OUT/pgbench_log."*
  echo "$tps $pct ${failed:-0}"
}

# The server's threads: id, name, CPU time and time spent ready but waiting
# for a core (ns, /proc schedstat), and voluntary switches (each one a wait:
# a loop idle in epoll, or any thread blocked on a lock).
task_sample() {
  local t run wait rest
  for t in /proc/"$SERVER_PID"/task/*; do
    read -r run wait rest <"$t/schedstat" 2>/dev/null || continue
    printf '%s %s %s %s %s\n' "${t##*/}" "$(cat "$t/comm" 2>/dev/null | tr ' ' _)" "$run" "$wait" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)"
  done
}
# Where the server's time went between two samples over WALL_NS and N
# requests: each event loop's busy share and its share waiting for a core
# (the rest it was off the CPU: idle, or blocked), voluntary switches of the
# loops per request, and the cores the other threads kept busy.
task_where() {
  awk -v wall="$3" -v n="$4" '
    FNR == NR {run[$1] = $3; rq[$1] = $4; vcs[$1] = $5; next}
    {
      d = $3 - run[$1]; w = $4 - rq[$1]; v = $5 - vcs[$1]
      if ($2 == "erp-loop") {
        loops++; busy = busy sep sprintf("%.2f", d / wall); sep = ","
        lrq += w; loff += wall - d - w; lv += v
        if (d / wall > maxb) maxb = d / wall
      } else other += d
    }
    END {
      if (loops == 0 || wall <= 0) {print "-"; exit}
      printf "loops busy %s (max %.2f), waiting for a core %.2f, off-CPU %.2f; loop switches/req %s; other threads %.2f cores",
        busy, maxb, lrq / wall / loops, loff / wall / loops, (n > 0 ? sprintf("%.2f", lv / n) : "-"), other / wall
    }' "$1" "$2"
}

# The server's own totals of time waited for connections since it started:
# SIGUSR1 makes it log them as one "waits" line. Prints "pool_acquires
# pool_queued pool_queued_us pool_opened pool_opening_us redis_dials
# redis_dialing_us redis_shared_calls redis_shared_writes pool_shared_reads
# pool_shared_writes" (those of shared connections 0 for a build without
# them), or "-" for a build without the report (that signal would end it).
server_waits() {
  local log="$OUT/server.log" off line="" f out=""
  if ! grep -q pool_queued_us "$SERVER_BIN" 2>/dev/null; then echo -; return; fi
  off=$(stat -c %s "$log" 2>/dev/null || echo 0)
  kill -USR1 "$SERVER_PID" 2>/dev/null || { echo -; return; }
  for _ in $(seq 1 50); do
    line=$(tail -c +"$((off + 1))" "$log" 2>/dev/null | grep -m1 '"msg":"waits"' || true)
    [ -n "$line" ] && break
    sleep 0.1
  done
  if [ -z "$line" ]; then echo -; return; fi
  for f in pool_acquires pool_queued pool_queued_us pool_opened pool_opening_us redis_dials \
    redis_dialing_us redis_shared_calls redis_shared_writes pool_shared_reads pool_shared_writes; do
    v=$(sed -n "s/.*\"$f\":\([0-9]*\).*/\1/p" <<<"$line")
    out="$out ${v:-0}"
  done
  echo "${out# }"
}
# What requests waited between two server_waits samples over N requests: the
# share of database acquires that queued behind the pool's bound and the time
# queued per request, the connections opened and the time that took, and the
# same for the Redis client (which never queues: it opens a connection), and
# how many rate limiter calls each write of the loops' shared Redis
# connections carried, and how many point reads each write of their shared
# PostgreSQL connections.
waits_where() {
  if [ "$1" = - ] || [ "$2" = - ]; then echo "connection waits -"; return; fi
  awk -v n="$3" -v a="$1" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    for (i = 1; i <= 11; i++) d[i] = y[i] - x[i]
    printf "database acquires queued %.1f%%, %.3f ms queued/req, %d opened (%.1f ms), %s point reads per shared write; Redis %d opened (%.1f ms), %s calls per shared write",
      (d[1] > 0 ? 100 * d[2] / d[1] : 0), (n > 0 ? d[3] / 1000 / n : 0), d[4], d[5] / 1000,
      (d[11] > 0 ? sprintf("%.1f", d[10] / d[11]) : "-"),
      d[6], d[7] / 1000, (d[9] > 0 ? sprintf("%.1f", d[8] / d[9]) : "-")
  }'
}

# One server load of the current scenario (reads name, conc, kind, load from
# run_scenario); sets L_RPS L_P50 L_P99 L_BAD L_LINE L_LOAD L_CORES L_RCALLS L_RCORES.
server_load() {
  local cpu0 t0 rc0 rt0 peak
  L_LOAD=$(loadavg)
  rc0=$(redis_calls)
  rt0=$(redis_ticks)
  cpu0=$(cpu_ticks)
  task_sample >"$OUT/tasks.before"
  local waits0
  waits0=$(server_waits)
  pg_watch_start
  t0=$(date +%s%N)
  rss_watch_start
  if [ "$kind" = wrk ]; then
    local threads=$((conc < 4 ? conc : 4))
    L_LINE=$(/usr/bin/time -f '%U %S' -o "$OUT/loadgen.time" wrk -t "$threads" -c "$conc" -d "${DURATION}s" --timeout 10s \
      -s "bench/wrk/${load[0]}" "$BASE" | grep '^WRKRESULT' || true)
    L_RPS=$(field rps "$L_LINE")
    L_P50=$(field p50_ms "$L_LINE")
    L_P99=$(field p99_ms "$L_LINE")
    L_BAD=$(($(field non2xx "$L_LINE") + $(field connect_errors "$L_LINE") + $(field read_errors "$L_LINE") + $(field timeouts "$L_LINE")))
    L_REQS=$(field requests "$L_LINE")
  else
    local rate=${kind#rate:}
    if [ "$kind" = loop ]; then rate=0; fi
    L_LINE=$(/usr/bin/time -f '%U %S' -o "$OUT/loadgen.time" \
      "$LOADGEN" --url "$BASE" "${load[@]}" --rate "$rate" --connections "$conc" \
      --duration "$DURATION" --run-id "load-$name-$(date +%s%N)")
    L_RPS=$(field ok_rps "$L_LINE")
    L_P50=$(field p50_ms "$L_LINE")
    L_P99=$(field p99_ms "$L_LINE")
    L_REQS=$(field requests "$L_LINE")
    L_BAD=$((L_REQS - $(field ok "$L_LINE")))
  fi
  local ns=$(($(date +%s%N) - t0)) hz
  task_sample >"$OUT/tasks.after"
  L_WHERE="$(task_where "$OUT/tasks.before" "$OUT/tasks.after" "$ns" "${L_REQS:-0}"); $(pg_watch_stop); $(waits_where "$waits0" "$(server_waits)" "${L_REQS:-0}")"
  # The load generator's own CPU: a generator short of cores caps the rate.
  L_LGCORES=$(awk -v ns="$ns" 'NF == 2 {printf "%.2f", ($1 + $2) / (ns / 1e9)}' "$OUT/loadgen.time" 2>/dev/null)
  hz=$(getconf CLK_TCK)
  peak=$(rss_watch_stop)
  if [ "$peak" -gt "$RSS_LOAD_PEAK_KB" ]; then RSS_LOAD_PEAK_KB=$peak; fi
  L_CORES=$(awk -v c="$(($(cpu_ticks) - cpu0))" -v hz="$hz" -v ns="$ns" \
    'BEGIN {printf "%.2f", c / hz / (ns / 1e9)}')
  L_RCORES=$(awk -v c="$(($(redis_ticks) - rt0))" -v hz="$hz" -v ns="$ns" \
    'BEGIN {printf "%.2f", c / hz / (ns / 1e9)}')
  L_RCALLS=$(awk -v c="$(($(redis_calls) - rc0 - 1))" -v n="${L_REQS:-0}" \
    'BEGIN {if (n > 0) printf "%.2f", c / n; else print "-"}')
}

RESULTS="$OUT/results.txt"
: >"$RESULTS"
declare -A FIG

# Before each load of a closed-loop scenario: what the loads before it wrote
# is vacuumed and flushed, so that the server and pgbench start from the same
# state and neither pays for the other's dead rows, a checkpoint or autovacuum.
settle() {
  if [ "$kind" = loop ] || [ "$kind" = wrk ]; then
    "${PSQL[@]}" -c VACUUM -c CHECKPOINT >/dev/null
  fi
}

# scenario NAME TITLE CONC LOADKIND LOADSPEC TRACE_ARGS -- PGBENCH_ARGS...
#   LOADKIND wrk:    LOADSPEC is the Lua script under bench/wrk
#   LOADKIND rate:R  LOADSPEC is the loadgen request (method path [header] [body]) at R/s
#   LOADKIND loop    the same request in a closed loop on every connection
#   TRACE_ARGS: loadgen arguments of one representative request
#   PGBENCH_ARGS: trace2pgbench --set/--map options; "none" for no baseline
run_scenario() {
  local name=$1 title=$2 conc=$3 kind=$4
  shift 4
  # BENCH_ONLY="a b": run only the scenarios named.
  if [ -n "${BENCH_ONLY:-}" ] && [[ " $BENCH_ONLY " != *" $name "* ]]; then return 0; fi
  local load=() trace=() conv=() part=load
  for a in "$@"; do
    case "$a" in
      --trace) part=trace; continue ;;
      --pgbench) part=conv; continue ;;
    esac
    case $part in
      load) load+=("$a") ;;
      trace) trace+=("$a") ;;
      conv) conv+=("$a") ;;
    esac
  done

  # 1. Warm up once, then trace one request.
  local have_baseline=yes
  if [ "${conv[0]:-}" = none ]; then have_baseline=no; fi
  if [ $have_baseline = yes ]; then
    "$LOADGEN" --url "$BASE" "${trace[@]}" --max-requests 1 --connections 1 --run-id warm >/dev/null
    trace_on
    marker begin "$name"
    "$LOADGEN" --url "$BASE" "${trace[@]}" --max-requests 1 --connections 1 --run-id trace \
      --record "$OUT/$name.trace.answer" >/dev/null
    sleep 0.2
    marker end "$name"
    trace_off
    # A scenario may add baseline options that depend on what the traced
    # request wrote (NAME_after_trace prints one option a line).
    if declare -F "${name}_after_trace" >/dev/null; then
      while IFS= read -r opt; do conv+=("$opt"); done < <("${name}_after_trace")
    fi
    local nstmt
    # The server's shared-state watcher polls on its own connection, not for
    # the request: its check is left out when it falls between the markers.
    nstmt=$(/usr/bin/python3 bench/trace2pgbench.py "$PG_LOG" "$name" "$OUT/$name.pgbench.sql" \
      --skip 'SELECT name, version FROM shared_state_versions' "${conv[@]}")
  fi

  # 2. A timed warm-up, then the load.
  if [ "$kind" = wrk ] && [ "$WARMUP" -gt 0 ]; then
    wrk -t "$((conc < 4 ? conc : 4))" -c "$conc" -d "${WARMUP}s" --timeout 10s \
      -s "bench/wrk/${load[0]}" "$BASE" >/dev/null 2>&1 || true
  elif [ "$kind" = loop ] && [ "$WARMUP" -gt 0 ]; then
    "$LOADGEN" --url "$BASE" "${load[@]}" --connections "$conc" --duration "$WARMUP" \
      --run-id "warm-$name" >/dev/null
  fi
  : >"$OUT/server.log"
  local rps p50 p99 bad line load1 rcalls rcores peak
  # SCENARIO_PAIRS=N (N > 1) on a closed loop: N pgbench loads interleaved
  # with N + 1 server loads (server, pgbench, server, ...), each from the same
  # settled state and together about as long as the usual three loads; each
  # order's ratio is then the median of its N samples, every sample printed.
  local pairs=${SCENARIO_PAIRS:-1}
  if [ "$kind" != loop ] && [ "$kind" != wrk ]; then pairs=1; fi
  if [ $have_baseline != yes ]; then pairs=1; fi
  local DURATION=$DURATION
  if [ "$pairs" -gt 1 ]; then
    DURATION=$(((3 * DURATION + pairs) / (2 * pairs + 1)))
    if [ "$DURATION" -lt 3 ]; then DURATION=3; fi
  fi
  settle
  server_load
  rps=$L_RPS p50=$L_P50 p99=$L_P99 bad=$L_BAD line=$L_LINE load1=$L_LOAD
  FIG[$name.cores]=$L_CORES
  rcalls=$L_RCALLS rcores=$L_RCORES
  echo "$name load: $line load1=$load1 redis_calls_per_req=$rcalls redis_cores=$rcores" >>"$RESULTS"
  local where="$L_WHERE; load generator ${L_LGCORES:--} cores"

  # 3. The same SQL through pgbench at the same concurrency.
  local ptps=- pp50=- pp99=- pfail=- ratio=- ratio2=- pload=-
  if [ $have_baseline = yes ]; then
    local prate=""
    if [ "$kind" != wrk ] && [ "$kind" != loop ]; then prate=${kind#rate:}; fi
    pload=$(loadavg)
    settle
    read -r ptps pp50 pp99 pfail < <(run_pgbench "$name" "$conc" "$prate")
    echo "$name pgbench: tps=$ptps p50_ms=$pp50 p99_ms=$pp99 failed=$pfail statements=$nstmt rate=${prate:-max} load1=$pload" >>"$RESULTS"
    # At a fixed rate both sides do the same work per second: the ratio is
    # then pgbench's p99 over the server's (above 1: the server is faster).
    if [ -n "$prate" ]; then
      ratio=$(awk -v a="$p99" -v b="$pp99" 'BEGIN {if (a > 0) printf "%.2f", b / a; else print "-"}')
    elif [ "$pairs" -gt 1 ]; then
      local s_rps=("$rps") s_p50=("$p50") s_p99=("$p99") p_tps=("$ptps") first=() second=()
      local samples="S $rps" i t
      samples="$samples P $ptps"
      for ((i = 1; i <= pairs; i++)); do
        if [ "$i" -gt 1 ]; then
          settle
          read -r t _ _ pfail < <(run_pgbench "$name" "$conc" "")
          echo "$name pgbench ($i): tps=$t failed=$pfail load1=$(loadavg)" >>"$RESULTS"
          p_tps+=("$t")
          samples="$samples P $t"
        fi
        settle
        server_load
        echo "$name load ($((i + 1))): $L_LINE load1=$L_LOAD" >>"$RESULTS"
        s_rps+=("$L_RPS") s_p50+=("$L_P50") s_p99+=("$L_P99")
        bad=$((bad + L_BAD))
        samples="$samples S $L_RPS"
      done
      for ((i = 0; i < pairs; i++)); do
        first+=("$(awk -v a="${s_rps[i]}" -v b="${p_tps[i]}" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print 0}')")
        second+=("$(awk -v a="${s_rps[i + 1]}" -v b="${p_tps[i]}" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print 0}')")
      done
      rps=$(median "${s_rps[@]}") p50=$(median "${s_p50[@]}") p99=$(median "${s_p99[@]}")
      ptps=$(median "${p_tps[@]}")
      ratio=$(median "${first[@]}")
      FIG[$name.ratio2]=$(median "${second[@]}")
      where="$where; samples of ${DURATION}s in turn: $samples; ratios server first ${first[*]}, pgbench first ${second[*]} (medians; req/s, p50, p99 and pgbench/s are medians too)"
      ratio="$ratio/${FIG[$name.ratio2]}"
      load1="$load1/$L_LOAD"
    else
      ratio=$(awk -v a="$rps" -v b="$ptps" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
      # The other order: pgbench first, then the server again.
      settle
      server_load
      echo "$name load (after pgbench): $L_LINE load1=$L_LOAD" >>"$RESULTS"
      ratio2=$(awk -v a="$L_RPS" -v b="$ptps" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
      FIG[$name.ratio2]=$ratio2
      ratio="$ratio/$ratio2"
      load1="$load1/$L_LOAD"
    fi
  fi
  FIG[$name.rps]=$rps FIG[$name.p50]=$p50 FIG[$name.p99]=$p99 FIG[$name.ratio]=${ratio%%/*}
  FIG[$name.ptps]=$ptps FIG[$name.bad]=$bad
  if [ "$ptps" != - ]; then ptps=$(awk -v t="$ptps" 'BEGIN {printf "%.1f", t}'); fi
  printf '%-36s %4s %10.1f %8.2f %8.2f %5s %5s %5s %9s | %10s %7s %7s %5s %5s | %9s | %4s %s\n' \
    "$title" "$conc" "${rps:-0}" "${p50:-0}" "${p99:-0}" "${FIG[$name.cores]}" "$rcalls" "$rcores" \
    "$load1" "$ptps" "$pp50" "$pp99" "${nstmt:--}" "$pload" "$ratio" "$bad" "$(aim_of "$name")" |
    tee -a "$OUT/table.txt"
  echo "    where: $where" | tee -a "$OUT/table.txt"
}

# The least ratio to pgbench each closed-loop read should keep, in both orders.
ratio_aim() {
  case "$1" in
    product | product64) echo 0.60 ;;
    whauth) echo 1.09 ;;
    whauth_many) echo 1.16 ;;
    me) echo 0.83 ;;
  esac
}

aim_of() {
  case "$1" in
    product | product64 | whauth | whauth_many | me) echo "aim: ratio >= $(ratio_aim "$1")" ;;
    signin) echo "bcrypt-bound: $(awk -v r="${FIG[signin.rps]:-0}" -v c="${FIG[signin.cores]:-0}" 'BEGIN {if (c > 0) printf "%.1f", r / c; else print "-"}')/s per busy core (server kept ${FIG[signin.cores]:-?} of $NPROC cores busy)" ;;
    stockin_distinct) echo "aim: p99 <= 25 ms at 500/s" ;;
    stockin_hot) echo "aim: ratio >= 0.33" ;;
    pos_checkout) echo "aim: ratio >= 1.0" ;;
    pos_open) echo "aim: p99 <= 25 ms at ${POS_OPEN_RATE:-32} sales/s" ;;
    *) echo "" ;;
  esac
}

verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
# The median of the numbers given (the mean of the middle two for an even count).
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.2f", (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

echo
echo "bench: server $SERVER_BIN on $BASE, $NPROC cores, ${DURATION}s per scenario," \
  "PostgreSQL fsync=$("${PSQL[@]}" -tAc 'SHOW fsync'), synchronous_commit=$("${PSQL[@]}" -tAc 'SHOW synchronous_commit')"
echo "bench: seeded 10000 products, 5 warehouses, 50 users; inventory routes mounted: $INVENTORY"
echo
printf '%-36s %4s %10s %8s %8s %5s %5s %5s %9s | %10s %7s %7s %5s %5s | %9s | %4s %s\n' \
  scenario conc "req/s" "p50 ms" "p99 ms" cores "r/req" rcore load "pgbench/s" "p50" "p99" "stmts" load \
  "ratio s/p" errs "" | tee "$OUT/table.txt"
echo "(r/req: Redis commands per request; rcore: cores redis-server kept busy; ratio s/p: server" \
  "measured before pgbench / after pgbench)"

. bench/scenarios.sh

# ---- two cores, fixed rate ---------------------------------------------------------

want() { [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" $1 "* ]]; }
LAST_CPU=$((NPROC - 1))
if want product_2core && [ "$NPROC" -ge 4 ]; then
  # What the scenarios before wrote (the till's sales, above all) is vacuumed
  # and flushed first, so that neither autovacuum nor the checkpointer works
  # during this run.
  "${PSQL[@]}" -c "VACUUM (ANALYZE)" -c CHECKPOINT >/dev/null
  # The server's threads on cores 0-1, the load generator on the others.
  # The warm-up runs at the measured rate and connection count, so the
  # connections the server opens to its clients, PostgreSQL and Redis for that
  # load are open before the figure is taken.
  taskset -a -p -c 0,1 "$SERVER_PID" >/dev/null
  taskset -c "2-$LAST_CPU" "$LOADGEN" --url "$BASE" --path "/api/v1/products/{rand:$PRODUCT_MIN:$PRODUCT_MAX}" \
    --rate 2000 --connections 32 --duration "$WARMUP" --run-id warm2 >/dev/null
  l2=$(loadavg)
  line=$(taskset -c "2-$LAST_CPU" "$LOADGEN" --url "$BASE" \
    --path "/api/v1/products/{rand:$PRODUCT_MIN:$PRODUCT_MAX}" \
    --rate 2000 --connections 32 --duration "$DURATION" --run-id load-2core)
  taskset -a -p -c "0-$LAST_CPU" "$SERVER_PID" >/dev/null
  echo "product_2core load: $line load1=$l2" >>"$RESULTS"
  FIG[product_2core.p99]=$(field p99_ms "$line")
  FIG[product_2core.rps]=$(field ok_rps "$line")
  printf '%-36s %4s %10.1f %8.2f %8.2f %5s %5s %5s %9s | %s\n' "GET /products/{id} 2 cores 2000/s" 32 \
    "$(field ok_rps "$line")" "$(field p50_ms "$line")" "${FIG[product_2core.p99]}" - - - "$l2" \
    "aim: p99 <= 5 ms" | tee -a "$OUT/table.txt"
fi

# ---- system calls and instructions per request ---------------------------------------

# strace -c on the running server over N closed-loop requests: calls per request.
syscalls_per_request() {
  local n=$1
  shift
  strace -c -f -q -p "$SERVER_PID" -o "$OUT/strace.txt" 2>/dev/null &
  local st=$!
  sleep 1
  local line
  line=$("$LOADGEN" --url "$BASE" "$@" --max-requests "$n" --connections 8 --duration 120 \
    --run-id strace)
  echo "strace $*: $line" >>"$RESULTS"
  kill -INT "$st" 2>/dev/null || true
  wait "$st" 2>/dev/null || true
  awk -v n="$(field requests "$line")" \
    '$NF == "total" {c = ($4 ~ /^[0-9]+$/) ? $4 : $3; if (n > 0) printf "%.1f", c / n}' "$OUT/strace.txt"
}

# The same per-request counts without strace's slowdown, where the kernel's
# trace points are readable: perf stat on the running server over a closed
# loop at full speed. Prints "syscalls futex context-switches" per request.
perf_works() {
  perf stat -e raw_syscalls:sys_enter,syscalls:sys_enter_futex,context-switches -- true \
    >/dev/null 2>&1
}
perf_per_request() {
  local n=$1 conc=$2
  shift 2
  "$LOADGEN" --url "$BASE" "$@" --max-requests 2000 --connections "$conc" --run-id perfwarm >/dev/null
  perf stat -x, -e raw_syscalls:sys_enter,syscalls:sys_enter_futex,context-switches \
    -p "$SERVER_PID" -o "$OUT/perf.txt" &
  local pf=$!
  sleep 0.5
  local line
  line=$("$LOADGEN" --url "$BASE" "$@" --max-requests "$n" --connections "$conc" --duration 120 \
    --run-id perf)
  kill -INT "$pf" 2>/dev/null || true
  wait "$pf" 2>/dev/null || true
  echo "perf $conc $*: $line" >>"$RESULTS"
  awk -F, -v n="$(field requests "$line")" '
    $3 == "raw_syscalls:sys_enter" {s = $1} $3 == "syscalls:sys_enter_futex" {f = $1}
    $3 == "context-switches" {c = $1}
    END {if (n > 0) printf "%.1f %.1f %.1f", s / n, f / n, c / n; else print "- - -"}' "$OUT/perf.txt"
}

# A second server under callgrind: instructions of N requests after a warm-up,
# counted between a zeroing and a dump of the counters.
CG_PID=""
instructions_per_request() {
  local label=$1 n=$2
  shift 2
  local url=$CG_BASE
  "$LOADGEN" --url "$url" "$@" --max-requests 200 --connections 4 --run-id cgwarm >/dev/null
  callgrind_control -z "$CG_PID" >/dev/null 2>&1
  local line
  line=$("$LOADGEN" --url "$url" "$@" --max-requests "$n" --connections 4 --duration 120 \
    --run-id cg)
  echo "callgrind $*: $line" >>"$RESULTS"
  rm -f "$OUT"/callgrind.out.*
  callgrind_control -d "$CG_PID" >/dev/null 2>&1
  sleep 1
  cat "$OUT"/callgrind.out.* 2>/dev/null | awk -v n="$(field requests "$line")" \
    '/^(summary|totals):/ {s = $2} END {if (s > 0) printf "%.0f", s / n; else print "-"}'
  # Kept for callgrind_annotate, one folder per measured request.
  mkdir -p "$OUT/callgrind-$label"
  mv "$OUT"/callgrind.out.* "$OUT/callgrind-$label/" 2>/dev/null || true
}

if want profile && [ "${BENCH_PROFILE:-1}" != 0 ]; then
  echo
  PRODUCT_REQ=(--path "/api/v1/products/{rand:$PRODUCT_MIN:$PRODUCT_MAX}")
  WH_REQ=(--path "/api/v1/warehouses/$WAREHOUSE_MIN" --header "Authorization: Bearer $MANAGER_TOKEN")
  SC_PRODUCT=- SC_WH=-
  if command -v strace >/dev/null && [ "${BENCH_STRACE:-1}" != 0 ]; then
    SC_PRODUCT=$(syscalls_per_request 2000 "${PRODUCT_REQ[@]}")
    SC_WH=$(syscalls_per_request 2000 "${WH_REQ[@]}")
  fi
  PF_PRODUCT8="- - -" PF_PRODUCT32="- - -" PF_WH8="- - -" PF_WH32="- - -"
  if perf_works; then
    PF_PRODUCT8=$(perf_per_request 20000 8 "${PRODUCT_REQ[@]}")
    PF_PRODUCT32=$(perf_per_request 20000 32 "${PRODUCT_REQ[@]}")
    PF_WH8=$(perf_per_request 20000 8 "${WH_REQ[@]}")
    PF_WH32=$(perf_per_request 20000 32 "${WH_REQ[@]}")
  fi
  IN_PRODUCT=- IN_WH=-
  if command -v valgrind >/dev/null && command -v callgrind_control >/dev/null &&
    [ "${BENCH_CALLGRIND:-1}" != 0 ]; then
    CG_PORT=$(free_port)
    CG_BASE="http://127.0.0.1:$CG_PORT"
    (cd "$OUT" && APP_PORT=$CG_PORT UPLOAD_DIR="$ROOT/.data/bench/uploads" AUTO_MIGRATE=false \
      RATE_LIMIT_GENERIC_PER_MINUTE=1000000000 RATE_LIMIT_LOGIN_PER_MINUTE=1000000000 \
      exec valgrind --tool=callgrind --callgrind-out-file="$OUT/callgrind.out.%p" \
      "$SERVER_BIN" >"$OUT/callgrind-server.log" 2>&1) &
    CG_PID=$!
    for _ in $(seq 1 600); do
      curl -fsS "$CG_BASE/health" >/dev/null 2>&1 && break
      sleep 0.1
    done
    if curl -fsS "$CG_BASE/health" >/dev/null 2>&1; then
      IN_PRODUCT=$(instructions_per_request product 1000 "${PRODUCT_REQ[@]}")
      IN_WH=$(instructions_per_request whauth 1000 "${WH_REQ[@]}")
    fi
    kill -TERM "$CG_PID" 2>/dev/null || true
    wait "$CG_PID" 2>/dev/null || true
    CG_PID=""
  fi
  echo "per request (closed loop, 8 connections; callgrind 4):"
  printf '  %-44s %8s system calls %10s instructions\n' "GET /products/{id}" "$SC_PRODUCT" "$IN_PRODUCT" |
    tee -a "$OUT/table.txt"
  printf '  %-44s %8s system calls %10s instructions\n' "GET /warehouses/{id} (manager)" "$SC_WH" "$IN_WH" |
    tee -a "$OUT/table.txt"
  echo "per request at full speed (perf stat; load average $(loadavg)):"
  printf '  %-44s %5s %8s %8s %8s\n' "" conns syscalls futex "ctx-sw" | tee -a "$OUT/table.txt"
  for row in "GET /products/{id}|8|$PF_PRODUCT8" "GET /products/{id}|32|$PF_PRODUCT32" \
    "GET /warehouses/{id} (manager)|8|$PF_WH8" "GET /warehouses/{id} (manager)|32|$PF_WH32"; do
    IFS='|' read -r t c v <<<"$row"
    read -r a b d <<<"$v"
    printf '  %-44s %5s %8s %8s %8s\n' "$t" "$c" "$a" "$b" "$d" | tee -a "$OUT/table.txt"
  done
fi

echo
RSS_IDLE_MB=$(awk -v k="$RSS_IDLE_KB" 'BEGIN {printf "%.1f", k / 1024}')
RSS_LOAD_MB=$(awk -v k="$RSS_LOAD_PEAK_KB" 'BEGIN {printf "%.1f", k / 1024}')
echo "server resident memory: idle ${RSS_IDLE_MB} MB (aim < 50 MB: $(verdict "$(awk -v m="$RSS_IDLE_MB" 'BEGIN {print (m < 50)}')")), peak under load ${RSS_LOAD_MB} MB"
echo
echo "aims (printed, not asserted):"
print_aim() { printf '  %-58s %s\n' "$1" "$2"; }
if [ -n "${FIG[stockin_distinct.p99]:-}" ]; then
  print_aim "stock-in on distinct products: p99 <= 25 ms at 500 req/s" \
    "p99 ${FIG[stockin_distinct.p99]} ms at ${FIG[stockin_distinct.rps]}/s -> $(verdict "$(awk -v p="${FIG[stockin_distinct.p99]}" -v r="${FIG[stockin_distinct.rps]}" -v b="${FIG[stockin_distinct.bad]}" 'BEGIN {print (p <= 25 && r >= 490 && b == 0)}')")"
else
  print_aim "stock-in on distinct products: p99 <= 25 ms at 500 req/s" "not measured (inventory routes not mounted, or scenario not run)"
fi
if [ -n "${FIG[stockin_hot.ratio]:-}" ] && [ "${FIG[stockin_hot.ratio]}" != - ]; then
  print_aim "hot product >= 1/3 of pgbench's hot-row update ceiling" \
    "${FIG[stockin_hot.ratio]} -> $(verdict "$(awk -v r="${FIG[stockin_hot.ratio]}" 'BEGIN {print (r >= 1/3)}')")"
else
  print_aim "hot product >= 1/3 of pgbench's hot-row update ceiling" "not measured (inventory routes not mounted, or scenario not run)"
fi
for sc in product product64 whauth whauth_many me; do
  if [ "${FIG[$sc.ratio]:--}" != - ]; then
    aim=$(ratio_aim "$sc")
    print_aim "$sc >= $aim of pgbench (server first / pgbench first)" \
      "${FIG[$sc.ratio]}/${FIG[$sc.ratio2]:--} -> $(verdict "$(awk -v r="${FIG[$sc.ratio]}" -v q="${FIG[$sc.ratio2]:-${FIG[$sc.ratio]}}" -v a="$aim" 'BEGIN {print (r >= a && q >= a)}')")"
  fi
done
if [ -n "${FIG[pos_checkout.rps]:-}" ]; then
  print_aim "${POS_TILLS:-16} tills, 10-line sales, no pause: >= 1.0 of pgbench's replay" \
    "${FIG[pos_checkout.rps]}/s against ${FIG[pos_checkout.ptps]}/s: ${FIG[pos_checkout.ratio]}/${FIG[pos_checkout.ratio2]:--}, p99 ${FIG[pos_checkout.p99]} ms -> $(verdict "$(awk -v r="${FIG[pos_checkout.ratio]}" -v q="${FIG[pos_checkout.ratio2]:-${FIG[pos_checkout.ratio]}}" -v b="${FIG[pos_checkout.bad]}" 'BEGIN {print (r >= 1.0 && q >= 1.0 && b == 0)}')")"
fi
if [ -n "${FIG[pos_open.p99]:-}" ]; then
  print_aim "${POS_OPEN_TILLS:-64} tills, one 10-line sale per 2 s each: p99 <= 25 ms" \
    "p50 ${FIG[pos_open.p50]} ms, p99 ${FIG[pos_open.p99]} ms at ${FIG[pos_open.rps]}/s -> $(verdict "$(awk -v p="${FIG[pos_open.p99]}" -v r="${FIG[pos_open.rps]}" -v want="${POS_OPEN_RATE:-32}" -v b="${FIG[pos_open.bad]}" 'BEGIN {print (p <= 25 && r >= 0.97 * want && b == 0)}')")"
fi
if [ -n "${FIG[product_2core.p99]:-}" ]; then
  print_aim "two cores, 2,000 req/s public one-row GET: p99 <= 5 ms"     "p99 ${FIG[product_2core.p99]} ms at ${FIG[product_2core.rps]}/s -> $(verdict "$(awk -v p="${FIG[product_2core.p99]}" 'BEGIN {print (p <= 5)}')")"
fi
print_aim "idle memory < 50 MB" "${RSS_IDLE_MB} MB -> $(verdict "$(awk -v m="$RSS_IDLE_MB" 'BEGIN {print (m < 50)}')")"
echo
echo "bench: details (load lines, pgbench output, traced scripts) in $OUT"
