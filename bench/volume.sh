#!/usr/bin/env bash
# make bench-volume: one dataset of a mid-size distribution company's year,
# every volume scenario over it, and every GET route of docs/openapi.yaml once.
#
# The dataset is the per-route bench seeds loaded together into one template
# database (volume_tpl) at these sizes, times BENCH_VOLUME_SCALE (1.0):
#   300,000 billing visits of 100 sales staff to 20,000 customers (60,000 open invoices);
#   500,000 journals (1.5 M lines) and 1 M payments in last calendar year;
#   1 M orders (2 M lines), 300,000 invoices, 200,000 customers (the dashboards);
#   5,000 employees x 22 attendance rows in September 2026;
#   500 targets of this month over 1 M orders and 200,000 visits, 20 M pings of 1,000 staff;
#   200,000 delivery orders; 5 M tracking events.
# The template is built once and kept in the volume services' cluster
# (.data/bench/volume) with a hash of the seeds, the migrations and the scale;
# it is built again only when that hash changes. A template whose money or
# stock breaks tests/fault/money_invariants.sql is not kept. Each run clones it
# (volume_run) and drops the clone at the end.
#
# Printed: the seeding time; one summary of the scenarios (p50, p95, the
# server's peak resident memory above its idle figure during the scenario,
# answer bytes, statements per request and the ratio to the same SQL run by
# pgbench in the same run), with the aims beside the figures, never asserted;
# the GET routes over 1 s or over 64 MB of added memory (every route's figures
# in $OUT/routes.tsv); the resident memory 10 s after the last scenario against
# idle + 64 MB.
#
#   make bench-volume
#   BENCH_VOLUME_SCALE=0.02 bash bench/volume.sh [BUILD_DIR]     # a quick trial
#   VOLUME_ONLY="cashflow-csv livemap" bash bench/volume.sh      # some scenarios
#   VOLUME_ROUTES=0 bash bench/volume.sh                         # no GET sweep
#   VOLUME_SEED_ONLY=1 bash bench/volume.sh                      # build the template only
#   VOLUME_MAX_S=120 bash bench/volume.sh                        # give up on a request sooner (300)
#
# Uses the volume services (ERP_VOLUME_PG_PORT, ERP_VOLUME_REDIS_PORT) and node
# for the stand-in rendering engine; stops them at the end (VOLUME_KEEP=1
# leaves them running). The full dataset takes about 20 GB of disk; remove
# .data/bench/volume to free it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
SCALE=${BENCH_VOLUME_SCALE:-1.0}
OUT=${VOLUME_OUT:-"$ROOT/.data/bench/volume-out"}
DRIVER=(/usr/bin/python3 "$ROOT/bench/ledger_driver.py")
SF_DRIVER=(/usr/bin/python3 "$ROOT/bench/salesforce_driver.py")
RENDER_DRIVER=(/usr/bin/python3 "$ROOT/bench/render_driver.py")
VOL_DRIVER=(/usr/bin/python3 "$ROOT/bench/volume_driver.py")
command -v node >/dev/null || { echo "volume bench: node missing (run scripts/deps.sh)" >&2; exit 1; }
command -v redis-cli >/dev/null || { echo "volume bench: redis-cli missing (run scripts/deps.sh)" >&2; exit 1; }

BENCH_NAME="volume bench"
BENCH_PROFILE=volume
BENCH_KEEP=${VOLUME_KEEP:-0}
RUN_DB=volume_run
TEMPLATE=${VOLUME_TEMPLATE:-volume_tpl}
EMAIL=dash-admin@bench.example.com
ENGINE_PID=""
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh
stop_engine() {
  if [ -n "$ENGINE_PID" ]; then kill -TERM "$ENGINE_PID" 2>/dev/null || true; wait "$ENGINE_PID" 2>/dev/null || true; fi
}
drop_run() {
  [ "${VOLUME_SEED_ONLY:-0}" != 1 ] || return 0
  "${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS $RUN_DB WITH (FORCE)" >/dev/null 2>&1 || true
}
trap 'stop_server; stop_engine; drop_run; cleanup' EXIT

n() { awk -v n="$1" -v s="$SCALE" 'BEGIN {v = int(n * s + 0.5); print (v < 1 ? 1 : v)}'; }

# ---- the template ----------------------------------------------------------------

# Seeds in this order: the sales-force seed takes the first employees, the
# dashboard seed the first invoices, and the tracking seed makes a shipment of
# every delivery order there is, so it goes before the delivery-order seed.
SEEDS=(
  "salesforce|bench/salesforce_seed.sql|sf-admin@bench.example.com|sales=1000 pings=$(n 20000000) orders=$(n 1000000) visits=$(n 200000) targets=500 period=$(date -u +%Y-%m)"
  "dashboard|bench/dashboard_seed.sql|dash-admin@bench.example.com|orders=$(n 1000000) invoices=$(n 300000) products=$(n 50000) logs=$(n 2000000) customers=$(n 200000) visits=$(n 100000)"
  "statements|bench/statements_seed.sql|statements-admin@bench.example.com|journals=$(n 500000) payments=$(n 1000000)"
  "billing visits|bench/lhpp_sales_seed.sql|lhpp-admin@bench.example.com|visits=$(n 300000) sales=100 customers=$(n 20000)"
  "payroll|bench/payroll_seed.sql|payroll-admin@bench.example.com|n=$(n 5000)"
  "tracking|bench/tracking_seed.sql|tracking-admin@bench.example.com|events=$(n 5000000) active=$(n 3000) vehicles=600"
  "delivery orders|bench/delivery_orders_seed.sql|delivery-admin@bench.example.com|dos=$(n 200000) orders=$(n 20000)"
  "settle|bench/volume_seed.sql|-|"
)
# The hash of the first K seeds (all of them without K): the scale, the
# migrations, the seeds' settings and their files. The template's comment holds
# "HASH" when it is complete, "K HASH-of-K" after K seeds: a seeding that
# stopped half-way goes on from there while the seeds it ran are unchanged.
seed_hash() { # [k]
  local k=${1:-${#SEEDS[@]}}
  { printf '%s\n' "$SCALE" "${SEEDS[@]:0:$k}"
    for seed in "${SEEDS[@]:0:$k}"; do IFS='|' read -r _ file _ <<<"$seed"; cat "$file"; done
    find migrations -type f | sort | xargs cat; } | sha256sum | cut -c1-32
}
HASH_INPUT=$(seed_hash)
# The month of the targets is that of the seeding: it is part of the hash.
have=$("${ADMIN_PSQL[@]}" -tAc "SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = '$TEMPLATE'")
FROM_SEED=0
if [ -n "$have" ] && [ "$have" != "$HASH_INPUT" ]; then
  read -r done_k done_hash <<<"$have"
  if [ -n "${done_hash:-}" ] && [ "$done_k" -lt "${#SEEDS[@]}" ] && [ "$done_hash" = "$(seed_hash "$done_k")" ]; then
    FROM_SEED=$done_k
    echo "volume bench: $TEMPLATE holds the first $done_k seeds; seeding the rest"
  else
    echo "volume bench: the seeds, the migrations or the scale changed; dropping $TEMPLATE"
    "${ADMIN_PSQL[@]}" -c "DROP DATABASE $TEMPLATE WITH (FORCE)"
  fi
  have=""
fi
if [ -z "$have" ]; then
  drop_run
  T_SEED=$(date +%s)
  if [ "$FROM_SEED" -eq 0 ]; then
    "${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS $TEMPLATE WITH (FORCE)" >/dev/null 2>&1
    new_template "$TEMPLATE" "scale $SCALE" || true
  fi
  for k in $(seq "$FROM_SEED" $((${#SEEDS[@]} - 1))); do
    IFS='|' read -r what file email vars <<<"${SEEDS[$k]}"
    args=()
    for kv in $vars; do args+=(-v "$kv"); done
    t0=$(date +%s)
    psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" "${args[@]}" -v admin_email="$email" \
      -v hash="$UNUSABLE_HASH" -f "$file" >"$OUT/seed.log" 2>&1 || { cat "$OUT/seed.log" >&2; exit 1; }
    printf 'volume bench:   %-16s %6d s  (%s)\n' "$what" $(($(date +%s) - t0)) "$vars"
    "${ADMIN_PSQL[@]}" -c "COMMENT ON DATABASE $TEMPLATE IS '$((k + 1)) $(seed_hash $((k + 1)))'"
  done
  t0=$(date +%s)
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -c "VACUUM ANALYZE" >/dev/null
  printf 'volume bench:   %-16s %6d s\n' "vacuum analyze" $(($(date +%s) - t0))
  # The seeds keep money and stock as the server does: a breach is a seed's fault.
  t0=$(date +%s)
  breaches=$(psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -tA -f tests/fault/money_invariants.sql)
  if [ -n "$breaches" ]; then
    echo "volume bench: $TEMPLATE breaks $(wc -l <<<"$breaches") money or stock invariants" \
      "(tests/fault/money_invariants.sql), e.g.:" >&2
    head -5 <<<"$breaches" >&2
    exit 1
  fi
  printf 'volume bench:   %-16s %6d s\n' "invariants" $(($(date +%s) - t0))
  "${ADMIN_PSQL[@]}" -c "COMMENT ON DATABASE $TEMPLATE IS '$HASH_INPUT'"
  echo "volume bench: seeded in $(($(date +%s) - T_SEED)) s," \
    "$("${ADMIN_PSQL[@]}" -tAc "SELECT pg_size_pretty(pg_database_size('$TEMPLATE'))")"
else
  echo "volume bench: reusing $TEMPLATE (scale $SCALE)," \
    "$("${ADMIN_PSQL[@]}" -tAc "SELECT pg_size_pretty(pg_database_size('$TEMPLATE'))")"
fi
[ "${VOLUME_SEED_ONLY:-0}" != 1 ] || exit 0
t0=$(date +%s)
clone_run "$TEMPLATE"
echo "volume bench: cloned in $(($(date +%s) - t0)) s"
new_password "$EMAIL"

# ---- the server, the engine, the ids the requests name -----------------------------

ENGINE_PORT=$(free_port)
ENGINE="http://127.0.0.1:$ENGINE_PORT"
env -i PATH="$PATH" HOST=127.0.0.1 PORT="$ENGINE_PORT" node scripts/render-engine/server.mjs \
  >"$OUT/engine.log" 2>&1 &
ENGINE_PID=$!
for _ in $(seq 1 100); do curl -fsS "$ENGINE/health" >/dev/null 2>&1 && break; sleep 0.1; done
SERVER_ENV=(LOG_LEVEL=warn QUIRELEAF_URL="$ENGINE")
start_server "$RUN_DB"
bench_login "$EMAIL"
# The start-up replay of the confirm cascade runs two seconds after start.
sleep 3

YEAR=$(( $(date +%Y) - 1 ))
PERIOD=$("${RUN_PSQL[@]}" -tAc "SELECT max(period) FROM sales_targets")
read -r SHEET < <("${RUN_PSQL[@]}" -tAc "SELECT to_char(v.visit_date, 'YYYYMMDD')::bigint * 1000000 + v.sales_id
  FROM sales_visits v JOIN employees e ON e.id = v.sales_id AND e.employee_number LIKE 'EMP-LS-%'
  WHERE v.visit_type = 'billing' ORDER BY v.visit_date DESC, v.sales_id LIMIT 1")
# Open invoices of that sheet's customers: one per payment.
"${RUN_PSQL[@]}" -tAc "SELECT i.id FROM sales_visits v JOIN invoices i ON i.customer_id = v.customer_id
  AND i.status = 'unpaid' WHERE v.visit_type = 'billing' AND v.sales_id = $((SHEET % 1000000))
  AND v.visit_date = to_date('$((SHEET / 1000000))', 'YYYYMMDD') ORDER BY i.id" >"$OUT/pay-invoices.txt"

# The server's resident memory (kB) now, and its peak since the last reset.
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status"; }
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status"; }
reset_hwm() { echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true; }
IDLE=$(rss)
echo "volume bench: server idle at $((IDLE / 1024)) MB; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- every GET route once, first: its list is what the fixes start from -------------

if [ "${VOLUME_ROUTES:-1}" = 1 ]; then
  echo "volume bench: every GET route of docs/openapi.yaml ..." >&2
  "${VOL_DRIVER[@]}" routes docs/openapi.yaml "$BASE" "$TOKEN" "$SERVER_PID" "$(db_url "$RUN_DB")" \
    "$YEAR" "$PERIOD" "$OUT/routes.tsv" >"$OUT/routes.txt"
  cat "$OUT/routes.txt" >&2
fi

# ---- scenarios -------------------------------------------------------------------

want() { [ -z "${VOLUME_ONLY:-}" ] || [[ " $VOLUME_ONLY " == *" $1 "* ]]; }
# No request of a scenario is waited for longer than this.
MAX_S=${VOLUME_MAX_S:-300}
: >"$OUT/summary.tsv"
# One summary row: name request p50 p95 added_mb bytes stmts sql_p50 ratio aim note
row() { printf '%s\t' "$@" | sed 's/\t$//' >>"$OUT/summary.tsv"; echo >>"$OUT/summary.tsv"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b + 0 > 0) printf "%.2f", a / b; else print "-"}'; }
added() { awk -v p="$1" -v i="$2" 'BEGIN {v = (p - i) / 1024; printf "%.0f", v < 0 ? 0 : v}'; }

# curl_times N PATH OUT [curl args...]: N GETs one after the other, each with
# COLD_CMD run before it when set; latencies (ms) appended to OUT.
curl_times() {
  local count=$1 path=$2 out=$3 i t
  shift 3
  for i in $(seq 1 "$count"); do
    [ -z "${COLD_CMD:-}" ] || eval "$COLD_CMD"
    t=$(curl -sS -o /dev/null -m "$MAX_S" -w '%{time_total}' -H "Authorization: Bearer $TOKEN" "$@" \
      "$BASE$path") || true
    awk -v t="$t" 'BEGIN {printf "%.3f\n", t * 1000}' >>"$out"
  done
}

# A GET scenario: its statements traced, WARM unmeasured and RUNS measured
# requests by CLIENTS callers (at once when more than one), the peak resident
# memory over them, and the traced SQL through pgbench as often by as many
# clients (once more first, unmeasured). One caller's requests alternate with
# the SQL's runs, so that both meet the same load on a shared machine; callers
# at once run their block first, then the SQL's.
get_scenario() { # name path clients warm runs aim [curl args...]
  local name=$1 path=$2 clients=$3 warm=$4 runs=$5 aim=$6 stmts bytes idle peak m p sm=- sp=- line="" t0
  shift 6
  want "$name" || return 0
  echo "volume bench: $name ..." >&2
  t0=$(date +%s)
  stmts=$(trace_request "$name" "$path" "$OUT/$name.answer" -m "$MAX_S" "$@") || stmts=""
  if [ $(($(date +%s) - t0)) -ge "$MAX_S" ]; then
    row "$name" "GET ${path#/api/v1}" ">$((MAX_S * 1000))" - - - - - - "$aim" \
      "no answer within $MAX_S s: not measured further"
    return 0
  fi
  # A failed answer (curl -f keeps no body) is a row of its own; the run goes on.
  if [ ! -s "$OUT/$name.answer" ]; then
    row "$name" "GET ${path#/api/v1}" - - - - - - - "$aim" "its traced call failed: see $OUT/server.log"
    return 0
  fi
  bytes=$(stat -c %s "$OUT/$name.answer")
  # A request far over its aim is measured once more, alone, not by every caller.
  if [ $(($(date +%s) - t0)) -gt "${VOLUME_SLOW_S:-60}" ]; then
    clients=1 warm=0 runs=1 line="its traced call took over ${VOLUME_SLOW_S:-60} s: measured once"
  fi
  : >"$OUT/$name.server.ms"
  : >"$OUT/$name.sql.ms"
  [ "$warm" -eq 0 ] || curl_times "$warm" "$path" /dev/null "$@"
  idle=$(rss)
  reset_hwm
  # A replay that fails (see $OUT/$name.pgbench.out) leaves the SQL columns empty.
  sql_runs() { # count warm
    [ "${NO_SQL:-0}" = 1 ] || PGOPTIONS="-c statement_timeout=${MAX_S}s" \
      pgbench_block "$name" "$1" "$OUT/$name.sql.ms" "$clients" "$2" || true
  }
  if [ "$clients" -gt 1 ]; then
    line=${line:+$line; }$("${SF_DRIVER[@]}" concurrent "$BASE" "$path" "$TOKEN" "$clients" "$runs" "$OUT/$name.server.ms")
    peak=$(hwm)
    sql_runs $((runs + 1)) 1
  else
    sql_runs 1 1
    for _ in $(seq 1 "$runs"); do
      curl_times 1 "$path" "$OUT/$name.server.ms" "$@"
      sql_runs 1 0
    done
    peak=$(hwm)
  fi
  read -r m p < <("${DRIVER[@]}" stats "$OUT/$name.server.ms")
  [ ! -s "$OUT/$name.sql.ms" ] || read -r sm sp < <("${DRIVER[@]}" stats "$OUT/$name.sql.ms")
  row "$name" "GET ${path#/api/v1}" "$m" "$p" "$(added "$peak" "$idle")" "$bytes" "$stmts" "$sm" \
    "$(ratio "$m" "$sm")" "$aim" "${clients} caller(s) x $runs${line:+; $line}"
}

get_scenario lhpp-sales-list "/api/v1/lhpp/sales?page=1" 2 1 10 "p95 <= 1 s, +64 MB"
get_scenario lhpp-sales-status "/api/v1/lhpp/sales?page=1&status=belum_ditagih" 2 1 10 "p95 <= 1 s, +64 MB"
get_scenario lhpp-sales-get "/api/v1/lhpp/sales/$SHEET" 2 1 10 "p95 <= 1 s, +64 MB"

# The billing-visit payment: statements counted, not replayed (it writes numbered rows).
if want lhpp-sales-pay; then
  echo "volume bench: lhpp-sales-pay ..." >&2
  pay() { # invoice key out
    curl -sS -o "$3" -w '%{time_total}' -X POST "$BASE/api/v1/lhpp/sales/$SHEET/payments" \
      -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
      -H "Idempotency-Key: volume-$PASSWORD-$2" \
      -d "{\"invoice_id\":$1,\"amount\":1000,\"payment_method\":\"cash\"}"
  }
  mapfile -t INV <"$OUT/pay-invoices.txt"
  STMTS=$(trace_request lhpp-sales-pay "/api/v1/lhpp/sales/$SHEET/payments" "$OUT/lhpp-sales-pay.answer" \
    -X POST -H 'Content-Type: application/json' -H "Idempotency-Key: volume-$PASSWORD-trace" \
    -d "{\"invoice_id\":${INV[0]},\"amount\":1000,\"payment_method\":\"cash\"}")
  : >"$OUT/lhpp-sales-pay.server.ms"
  idle=$(rss)
  reset_hwm
  for i in $(seq 1 10); do
    t=$(pay "${INV[$((i % ${#INV[@]}))]}" "$i" "$OUT/lhpp-sales-pay.answer")
    awk -v t="$t" 'BEGIN {printf "%.3f\n", t * 1000}' >>"$OUT/lhpp-sales-pay.server.ms"
  done
  read -r m p < <("${DRIVER[@]}" stats "$OUT/lhpp-sales-pay.server.ms")
  row lhpp-sales-pay "POST /lhpp/sales/{id}/payments" "$m" "$p" "$(added "$(hwm)" "$idle")" \
    "$(stat -c %s "$OUT/lhpp-sales-pay.answer")" "$STMTS" - - "p95 <= 1 s, +64 MB" "1 caller x 10, writes: SQL not replayed"
fi

get_scenario cashflow-statement "/api/v1/reports/cashflow-statement?year=$YEAR" 1 0 2 \
  "<= 1.2x SQL, +64 MB"
get_scenario cashflow-csv "/api/v1/reports/cashflow?date_from=$YEAR-01-01&date_to=$YEAR-12-31" 1 0 2 \
  "+64 MB" -H 'Accept: text/csv'

# The reports over 1 s in the GET sweep, each beside its own SQL.
M0="$YEAR-12-01"
M1="$YEAR-12-31"
get_scenario receivables /api/v1/reports/receivables 1 1 5 "<= 1.25x SQL, +64 MB"
get_scenario receivables-csv /api/v1/reports/receivables 1 1 5 "<= 1.25x SQL, +64 MB" \
  -H 'Accept: text/csv'
get_scenario cashflow-month "/api/v1/reports/cashflow?date_from=$M0&date_to=$M1" 1 1 5 \
  "<= 1.25x SQL, +64 MB"
get_scenario cashflow-month-csv "/api/v1/reports/cashflow?date_from=$M0&date_to=$M1" 1 1 5 \
  "<= 1.25x SQL, +64 MB" -H 'Accept: text/csv'
get_scenario sales-report "/api/v1/reports/sales?year=$YEAR&month=12" 1 1 5 "<= 1.25x SQL"
get_scenario trial-balance "/api/v1/reports/trial-balance?date_from=$M0&date_to=$M1" 1 1 5 \
  "<= 1.25x SQL"
get_scenario balance-sheet /api/v1/reports/balance-sheet 1 1 5 "<= 1.25x SQL"
get_scenario profit-loss "/api/v1/reports/profit-loss?year=$YEAR" 1 1 5 "<= 1.25x SQL"
get_scenario sales-by-customer \
  "/api/v1/reports/sales-by-customer?page=1&per_page=20&date_from=$M0&date_to=$M1" 1 1 5 "<= 1.25x SQL"
get_scenario stock-report /api/v1/reports/stock 1 1 5 "<= 1.25x SQL"
get_scenario locations-current /api/v1/sales-tracking/locations/current 1 1 5 "<= 1.25x SQL"
# Routes the GET sweep found over 1 s on a first call, measured warm beside their SQL.
get_scenario customer-locations "/api/v1/sales-tracking/locations?page=1&per_page=20" 1 1 5 "<= 1.25x SQL"
get_scenario undeposited "/api/v1/warehouse-deposits/undeposited-payments?date=$M1" 1 1 5 "<= 1 s"

# Dashboards cold: their cached figures dropped before every request.
COLD_CMD='redis-cli -p "$REDIS_PORT" --scan --pattern "dashboard:*" | xargs -r redis-cli -p "$REDIS_PORT" del >/dev/null'
eval "$COLD_CMD"
get_scenario dashboard-kpis-cold /api/v1/dashboard/kpis 1 0 5 "<= 1 s cold"
eval "$COLD_CMD"
get_scenario dashboard-charts-cold /api/v1/dashboard/charts 1 0 5 "<= 1 s cold"
eval "$COLD_CMD"
get_scenario summary-cold /api/v1/reports/summary 1 0 5 "<= 1.25x SQL (the KPIs' record)"
eval "$COLD_CMD"
get_scenario dashboard-pos-cold /api/v1/dashboard/pos 1 0 5 "<= 1 s cold"
unset COLD_CMD

# Payroll generation: the month's drafts are rewritten by every run.
if want payroll; then
  echo "volume bench: payroll ..." >&2
  BODY='{"period_month":9,"period_year":2026}'
  STMTS=$(trace_request payroll /api/v1/hr/payrolls "$OUT/payroll.answer" -X POST \
    -H 'Content-Type: application/json' -d "$BODY")
  : >"$OUT/payroll.server.ms"
  idle=$(rss)
  reset_hwm
  curl_times 3 /api/v1/hr/payrolls "$OUT/payroll.server.ms" -X POST -H 'Content-Type: application/json' -d "$BODY"
  peak=$(hwm)
  read -r m p < <("${DRIVER[@]}" stats "$OUT/payroll.server.ms")
  # The run's statements as literals (too many parameters for pgbench's command line).
  "${DRIVER[@]}" literal "$OUT/payroll.sql" "$OUT/payroll.sql.defines" >"$OUT/payroll.sql.literal"
  sm=$( (cd "$OUT" && pgbench -n -M simple -c 1 -t 3 -f "$OUT/payroll.sql.literal" \
    -h 127.0.0.1 -p "$PG_PORT" -U postgres "$RUN_DB" 2>&1) | awk '/latency average/ {printf "%.1f", $4}')
  row payroll "POST /hr/payrolls (a month)" "$m" "$p" "$(added "$peak" "$idle")" \
    "$(stat -c %s "$OUT/payroll.answer")" "$STMTS" "${sm:--}" "$(ratio "$m" "${sm:-0}")" "<= 3 s" \
    "$("${RUN_PSQL[@]}" -tAc "SELECT count(*) FROM payrolls") payslips"
fi

# Twenty callers at once, five requests each.
get_scenario sales-targets "/api/v1/sales-targets?period=$PERIOD" 20 1 5 "p95 <= 1 s"
get_scenario delivery-orders "/api/v1/delivery-orders?per_page=100&search=$YEAR" 1 1 20 "p95 <= 300 ms"
get_scenario livemap /api/v1/sales-tracking/livemap 1 1 20 "p95 <= 300 ms"
get_scenario tracking-map /api/v1/distribution/map 1 1 20 "p95 <= 300 ms"

# Renders: RENDER_CLIENTS (50) at once of a 5,000-row report, beside the same
# burst straight to the engine.
if want render; then
  echo "volume bench: render ..." >&2
  "${RENDER_DRIVER[@]}" body "$OUT/render-body.json" 5000
  "${RUN_PSQL[@]}" -tAc "SELECT template_data FROM report_templates WHERE report_code = 'sales-by-product'
    AND status = 'active' ORDER BY version DESC LIMIT 1" >"$OUT/render-layout.json"
  "${RENDER_DRIVER[@]}" engine-body "$OUT/render-body.json" "$OUT/render-layout.json" "$OUT/render-engine-body.json"
  "${RENDER_DRIVER[@]}" burst "$BASE/api/v1/reports/render" "$OUT/render-body.json" "$TOKEN" 1 >/dev/null
  idle=$(rss)
  reset_hwm
  read -r status p50 p95 size < <("${RENDER_DRIVER[@]}" burst "$BASE/api/v1/reports/render" \
    "$OUT/render-body.json" "$TOKEN" "${RENDER_CLIENTS:-50}")
  peak=$(hwm)
  read -r _ e50 _ _ < <("${RENDER_DRIVER[@]}" burst "$ENGINE/render" "$OUT/render-engine-body.json" - \
    "${RENDER_CLIENTS:-50}")
  row render "POST /reports/render x ${RENDER_CLIENTS:-50}" "$p50" "$p95" "$(added "$peak" "$idle")" \
    "$size" 0 "$e50" "$(ratio "$p50" "$e50")" "all 200 (or 503 in line), +256 MB" \
    "answers $status; SQL column: the engine alone"
fi

# ---- memory after the run ----------------------------------------------------------

sleep 10
AFTER=$(rss)

# ---- the summary -------------------------------------------------------------------

echo
echo "volume bench: scale $SCALE; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
{
  printf '%-22s %-44s %9s %9s %7s %11s %6s %9s %6s  %s\n' scenario request "p50 ms" "p95 ms" "+MB" \
    bytes stmts "SQL p50" "x SQL" aim
  while IFS=$'\t' read -r name req m p mb bytes stmts sm r aim note; do
    printf '%-22s %-44s %9s %9s %7s %11s %6s %9s %6s  %s (%s)\n' "$name" "${req:0:44}" "$m" "$p" "$mb" \
      "$bytes" "$stmts" "$sm" "$r" "$aim" "$note"
  done <"$OUT/summary.tsv"
} | tee "$OUT/table.txt"
if [ -s "$OUT/routes.txt" ]; then
  echo
  tee -a "$OUT/table.txt" <"$OUT/routes.txt"
fi
echo
awk -v a="$AFTER" -v i="$IDLE" 'BEGIN {printf "server memory 10 s after the last scenario: %.0f MB, idle %.0f MB + 64 MB = %.0f MB: %s\n",
  a / 1024, i / 1024, i / 1024 + 64, (a <= i + 65536) ? "within" : "OVER"}' | tee -a "$OUT/table.txt"
echo "volume bench: traced SQL, answers, pgbench output and every route's figures in $OUT"
