#!/usr/bin/env bash
# What the metrics cost: the server's CPU time per request with METRICS_ADDR
# set (the request histogram, the pools' waits, a Prometheus scraping every
# second) and unset, in alternating rounds (BENCH_ROUNDS, 5) of
#   get   the public one-row GET /products/{id} at a fixed pace (GET_RATE/s)
#   tills the tills' open loop: POS_TILLS tills ringing up a 10-line cash
#         sale each, POS_RATE sales/s in all, latency counted from when due
# and the p99 Prometheus computes from the histogram beside the load
# generator's own, each shown with the bucket it falls in; the page's size and
# Prometheus' slowest scrape after each run with metrics; and a full page (every
# route answered in two status classes: size as text and gzipped, time to write
# and gzip it). The figures are printed, not judged: the aim is a difference of
# at most 2 %, a scrape of at most 20 ms and 1 MB.
#
#   bash bench/metrics.sh [build-dir]
# Uses the bench services (ERP_BENCH_PG_PORT, ERP_BENCH_REDIS_PORT) and free
# ports for the server, its metrics listener and Prometheus.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SERVER_BIN=${BENCH_SERVER_BIN:-"$BUILD_DIR/cmd/server/erp_server"}
LOADGEN="$BUILD_DIR/bench/bench_loadgen"
ROUNDS=${BENCH_ROUNDS:-5}
SECONDS_EACH=${BENCH_DURATION:-8}
GET_RATE=${GET_RATE:-3000}
POS_TILLS=${POS_TILLS:-32}
POS_RATE=${POS_RATE:-16}
OUT="$ROOT/.data/bench/metrics"
for bin in "$SERVER_BIN" "$LOADGEN"; do
  [ -x "$bin" ] || { echo "bench: $bin not built (run make build)" >&2; exit 1; }
done
for tool in prometheus psql curl jq; do
  command -v "$tool" >/dev/null || { echo "bench: $tool missing (run scripts/deps.sh)" >&2; exit 1; }
done

# shellcheck source=bench/server_lib.sh
source bench/server_lib.sh
# shellcheck source=tests/prometheus/prometheus_lib.sh
source tests/prometheus/prometheus_lib.sh
cleanup() {
  stop_prometheus
  stop_server
  bash scripts/services.sh stop bench >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash scripts/services.sh stop bench >/dev/null 2>&1 || true
bash scripts/services.sh start bench
eval "$(bash scripts/services.sh env bench)"
rm -rf "$OUT"
mkdir -p "$OUT/uploads"
PSQL=(psql -X -q -v ON_ERROR_STOP=1 "$DATABASE_URL")
METRICS_PORT=$(free_port)
PROM_PORT=$(free_port)

# ---- data: the products and the tills, seeded once -------------------------
start_server_at "$DATABASE_URL" "$OUT/server.log" metrics
PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$PASSWORD")
"${PSQL[@]}" -v hash="$HASH" -v admin_email=admin@bench.example.com -f bench/seed.sql >/dev/null
read -r PRODUCT_MIN PRODUCT_MAX < <("${PSQL[@]}" -tA -F ' ' -c \
  "SELECT min(id), max(id) FROM products WHERE code LIKE 'BENCH-%'")
SHIFT0=900000 CASHIER0=800000
"${PSQL[@]}" -v tills="$POS_TILLS" -v shift0=$SHIFT0 -v cashier0=$CASHIER0 -v hash="$HASH" \
  -f bench/pos_tills_seed.sql >/dev/null
"${PSQL[@]}" -c "SELECT setval(pg_get_serial_sequence('sales_orders', 'id'), 700000)" >/dev/null
TOKENS=() SHIFTS=() STORES=()
for g in $(seq 1 "$POS_TILLS"); do
  TOKENS+=("$(curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench-cashier-$(printf %02d "$g")@bench.example.com\",\"password\":\"$PASSWORD\"}" |
    jq -r .data.token)")
  SHIFTS+=($((SHIFT0 + g)))
  STORES+=("$("${PSQL[@]}" -tAc "SELECT store_id FROM cashier_shifts WHERE id = $((SHIFT0 + g))")")
done
stop_server
LINES=""
for k in 0 1 2 3 4 5 6 7 8 9; do
  lo=$((PRODUCT_MIN + k * 1000))
  LINES+="${LINES:+,}{\"product_id\":{rand:$lo:$((lo + 999))},\"quantity\":1}"
done
POS_ARGS=(--method POST --path /api/v1/pos
  --conn-values "token=$(IFS=,; echo "${TOKENS[*]}")"
  --conn-values "shift=$(IFS=,; echo "${SHIFTS[*]}")"
  --conn-values "store=$(IFS=,; echo "${STORES[*]}")"
  --header "Authorization: Bearer {conn:token}" --header 'Content-Type: application/json'
  --body "{\"payment_method\":\"cash\",\"store_id\":{conn:store},\"shift_id\":{conn:shift},\"items\":[$LINES]}")

# ---- Prometheus, scraping whichever server runs with metrics ---------------
start_prometheus "$OUT/prometheus" "$PROM_PORT" "127.0.0.1:$METRICS_PORT"
# The bucket of the request histogram a latency in seconds falls in.
bucket_of() {
  /usr/bin/python3 -c '
import sys
v = float(sys.argv[1])
bounds = [0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120]
lo = 0
for b in bounds:
    if v <= b:
        print("(%g, %g]" % (lo, b)); break
    lo = b
else:
    print("(120, +Inf)")' "$1"
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1; }
# The server's CPU time in nanoseconds, summed over its threads' scheduler
# clocks: /proc/PID/stat counts in 10 ms ticks, a few per cent of a tills run.
cpu_ns() { awk '{s += $1} END {printf "%.0f", s}' /proc/"$SERVER_PID"/task/*/schedstat; }

# run_load NAME MODE LOADGEN-ARGS...: CPU microseconds per answered request.
run_load() {
  local name=$1 mode=$2 out c0 c1 n
  shift 2
  c0=$(cpu_ns)
  out=$("$LOADGEN" --url "$BASE" "$@" --duration "$SECONDS_EACH" --run-id "$name-$mode-$(date +%s%N)")
  c1=$(cpu_ns)
  n=$(field requests "$out")
  echo "$name $mode cpu_us_per_req=$(awk -v a="$c0" -v b="$c1" -v n="$n" \
    'BEGIN {printf "%.1f", (b - a) / 1e3 / (n > 0 ? n : 1)}') $out" | tee -a "$OUT/rounds.txt"
  if [ "$mode" = on ]; then
    sleep 2  # the last scrape after the load
    local route p99 gen
    # The routes' templates as the router has them (the till's sale is "/pos/").
    route=$([ "$name" = get ] && echo '/api/v1/products/{id}' || echo '/api/v1/pos/')
    # The server was started for this mode and its warm-up reads products:
    # the till's route has counted exactly this run, so its whole count is
    # taken. A range would lose the run's first second, where the slowest
    # sales are: Prometheus reads a new series' first sample as its base.
    if [ "$name" = get ]; then
      p99=$(promql "histogram_quantile(0.99, sum by (le) (increase(http_server_request_duration_seconds_bucket{route=\"$route\",method!=\"OPTIONS\"}[$((SECONDS_EACH + 2))s])))")
    else
      p99=$(promql "histogram_quantile(0.99, sum by (le) (http_server_request_duration_seconds_bucket{route=\"$route\",method!=\"OPTIONS\"}))")
    fi
    gen=$(awk -v ms="$(field p99_ms "$out")" 'BEGIN {printf "%.6f", ms / 1000}')
    echo "  $name p99: Prometheus ${p99}s in $(bucket_of "${p99:-0}"), load generator ${gen}s in $(bucket_of "$gen")" |
      tee -a "$OUT/rounds.txt"
    # The page as it stands after the load, and the slowest of Prometheus'
    # own scrapes during it.
    local page slowest
    page=$(curl -s -o /dev/null -w '%{size_download} bytes in %{time_total} s' "http://127.0.0.1:$METRICS_PORT/metrics")
    slowest=$(promql "max(max_over_time(scrape_duration_seconds[$((SECONDS_EACH + 2))s]))")
    echo "  $name scrape: $page; Prometheus' slowest ${slowest}s (aim <= 20 ms, <= 1 MB)" |
      tee -a "$OUT/rounds.txt"
  fi
}

: >"$OUT/rounds.txt"
for round in $(seq 1 "$ROUNDS"); do
  # Alternate which mode goes first, so a drift of the machine cancels out.
  if [ $((round % 2)) -eq 1 ]; then modes="on off"; else modes="off on"; fi
  for mode in $modes; do
    if [ "$mode" = on ]; then
      SERVER_ENV=(METRICS_ADDR="127.0.0.1:$METRICS_PORT")
    else
      SERVER_ENV=()
    fi
    start_server_at "$DATABASE_URL" "$OUT/server.log" "metrics-$mode"
    "$LOADGEN" --url "$BASE" --path "/api/v1/products/{rand:$PRODUCT_MIN:$PRODUCT_MAX}" \
      --rate 0 --connections 16 --duration 2 --run-id "warm-$round-$mode" >/dev/null
    run_load get "$mode" --path "/api/v1/products/{rand:$PRODUCT_MIN:$PRODUCT_MAX}" \
      --rate "$GET_RATE" --paced --connections 32
    run_load tills "$mode" "${POS_ARGS[@]}" --header "Idempotency-Key: m-{run}-{seq}" \
      --rate "$POS_RATE" --paced --connections "$POS_TILLS"
    stop_server
  done
done

echo
echo "CPU per request, median of $ROUNDS rounds (metrics on / off):"
for name in get tills; do
  awk -v name="$name" '
    $1 == name && $2 ~ /^(on|off)$/ {
      split($3, kv, "="); v[$2, ++n[$2]] = kv[2]
    }
    function median(m,   i, j, t, a, k) {
      k = n[m]; for (i = 1; i <= k; i++) a[i] = v[m, i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) {t = a[i]; a[i] = a[j]; a[j] = t}
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END {
      on = median("on"); off = median("off")
      printf "  %-6s on %.1f us, off %.1f us: %+.1f %% (aim <= 2 %%)\n", name, on, off, (on - off) * 100 / off
    }' "$OUT/rounds.txt"
done

# The page a process that has answered every route in two status classes
# writes: its size as text and gzipped (as Prometheus asks for it), and the
# time to write and gzip it.
if [ -x "$BUILD_DIR/bench/bench_metrics_page" ]; then
  "$BUILD_DIR/bench/bench_metrics_page" docs/openapi.yaml
else
  echo "  (bench_metrics_page not built: make build)"
fi
