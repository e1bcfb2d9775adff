# Sourced by tests/prometheus/scrape_test.sh and bench/metrics.sh: a local
# Prometheus (Debian's binary) scraping one metrics listener every second.

PROM_PID=""

# start_prometheus DIR PORT TARGET: its configuration, data and log in DIR,
# listening on 127.0.0.1:PORT, scraping TARGET (host:port).
start_prometheus() {
  local dir=$1 port=$2 target=$3
  mkdir -p "$dir"
  cat >"$dir/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: erp
    static_configs:
      - targets: ['$target']
YAML
  prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/data" \
    --web.listen-address="127.0.0.1:$port" >"$dir/prometheus.log" 2>&1 &
  PROM_PID=$!
  PROM_URL="http://127.0.0.1:$port"
}

stop_prometheus() {
  if [ -n "$PROM_PID" ]; then
    kill -TERM "$PROM_PID" 2>/dev/null || true
    wait "$PROM_PID" 2>/dev/null || true
    PROM_PID=""
  fi
}

# promql QUERY: the first sample's value, or nothing.
promql() {
  curl -fsS --get "$PROM_URL/api/v1/query" --data-urlencode "query=$1" |
    jq -r '.data.result[0].value[1] // empty'
}
