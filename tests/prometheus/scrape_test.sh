#!/usr/bin/env bash
# A Prometheus (Debian's binary, a data directory of its own) scrapes the
# server's metrics listener while a short load runs, then reads a route's p99
# back with PromQL; promtool checks the page it scraped. Needs ERP_SERVER_BIN,
# TEST_DATABASE_URL and TEST_REDIS_URL (scripts/test.sh sets them).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
: "${ERP_SERVER_BIN:=$ROOT/build/cmd/server/erp_server}"
if [ -z "${TEST_DATABASE_URL:-}" ] || [ -z "${TEST_REDIS_URL:-}" ]; then
  echo "TEST_DATABASE_URL or TEST_REDIS_URL is not set: skipped"
  exit 0
fi
for tool in prometheus promtool wrk curl jq psql; do
  command -v "$tool" >/dev/null || { echo "$tool not found: run scripts/deps.sh" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/erp-prometheus-XXXXXX)"
DB="erp_prom_$$_$RANDOM"
SERVER_PID=""
# shellcheck source=tests/prometheus/prometheus_lib.sh
source "$ROOT/tests/prometheus/prometheus_lib.sh"
cleanup() {
  stop_prometheus
  [ -n "$SERVER_PID" ] && kill -TERM "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  psql -q "$TEST_DATABASE_URL" -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  tail -20 "$WORK/server.log" >&2 || true
  tail -20 "$WORK/prometheus/prometheus.log" >&2 || true
  exit 1
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

psql -q "$TEST_DATABASE_URL" -c "CREATE DATABASE $DB" >/dev/null
APP_PORT=$(free_port)
METRICS_PORT=$(free_port)
PROM_PORT=$(free_port)
DB_URL="${TEST_DATABASE_URL%%\?*}"
DB_URL="${DB_URL%/*}/$DB?sslmode=disable"

env -i PATH="$PATH" DATABASE_URL="$DB_URL" REDIS_URL="$TEST_REDIS_URL" APP_HOST=127.0.0.1 \
  APP_PORT="$APP_PORT" METRICS_ADDR="127.0.0.1:$METRICS_PORT" UPLOAD_DIR="$WORK/uploads" \
  RATE_LIMIT_GENERIC_PER_MINUTE=1000000000 OPENAPI_PATH="$ROOT/docs/openapi.yaml" \
  "$ERP_SERVER_BIN" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 600); do
  curl -fsS "http://127.0.0.1:$APP_PORT/ready" >/dev/null 2>&1 && break
  kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended"
  sleep 0.1
done
curl -fsS "http://127.0.0.1:$APP_PORT/ready" >/dev/null || fail "the server is not ready"
# The API's port has no metrics page; the listener of METRICS_ADDR has.
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$APP_PORT/metrics")" = 404 ] ||
  fail "/metrics answered on the API's port"

start_prometheus "$WORK/prometheus" "$PROM_PORT" "127.0.0.1:$METRICS_PORT"
for _ in $(seq 1 300); do
  [ "$(promql 'up{job="erp"}' 2>/dev/null)" = 1 ] && break
  kill -0 "$PROM_PID" 2>/dev/null || fail "prometheus ended"
  sleep 0.1
done
[ "$(promql 'up{job="erp"}')" = 1 ] || fail "prometheus does not scrape the server"

# A short load on a read that asks the database.
wrk -t2 -c8 -d4s --latency "http://127.0.0.1:$APP_PORT/ready" >"$WORK/wrk.txt"
sleep 3  # two scrapes after the load

P99_QUERY='histogram_quantile(0.99, sum by (le) (rate(http_server_request_duration_seconds_bucket{job="erp",route="/ready",method="GET"}[30s])))'
p99=$(promql "$P99_QUERY")
count=$(promql 'sum(http_server_request_duration_seconds_count{job="erp",route="/ready",status_class="2xx"})')
echo "route /ready: $count requests, p99 from Prometheus ${p99}s; wrk: $(grep ' 99%' "$WORK/wrk.txt" | xargs)"
[ -n "$p99" ] || fail "no p99 for /ready"
python3 -c "import sys; v=float(sys.argv[1]); sys.exit(0 if 0 < v <= 120 else 1)" "$p99" ||
  fail "p99 of /ready is $p99"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 100 else 1)" "${count:-0}" ||
  fail "only ${count:-0} requests of /ready counted"

# Printed, not bounded: how long a full page takes (the aim is at most 20 ms).
took=$(curl -fsS -o "$WORK/page.txt" -w '%{time_total}' "http://127.0.0.1:$METRICS_PORT/metrics")
echo "scrape: ${took}s by curl, $(promql 'max_over_time(scrape_duration_seconds{job="erp"}[1m])')s at most by Prometheus"
said=$(promtool check metrics <"$WORK/page.txt" 2>&1) || fail "promtool: $said"
[ -z "$said" ] || fail "promtool: $said"
size=$(wc -c <"$WORK/page.txt")
echo "page: $size bytes, $(grep -vc '^#' "$WORK/page.txt") samples"
[ "$size" -le 1048576 ] || fail "the page is $size bytes"

grep -q "^build_info{" "$WORK/page.txt" || fail "no build_info"
echo "PASS"
