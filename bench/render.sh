#!/usr/bin/env bash
# The rendering benchmark: RENDER_CLIENTS (50) concurrent renders of a
# RENDER_ROWS-row (5,000, about 5 MB of data) analytical report as PDF through
# /api/v1/reports/render and the stand-in engine (scripts/render-engine), p50
# and p95, the server's peak resident memory over the burst, right after it,
# and 10 s after the last burst beside its idle figure. Beside it the
# same burst straight to the engine with the body the proxy sends, so the
# ratio is the proxy's share. RENDER_ROUNDS (3) alternating blocks of both.
# Goals are printed, never asserted.
#
#   bash bench/render.sh [BUILD_DIR]
#   RENDER_CLIENTS=10 RENDER_ROWS=1000 bash bench/render.sh
#
# Uses the bench services on ports of their own (ERP_BENCH_PG_PORT,
# ERP_BENCH_REDIS_PORT) and node for the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
CLIENTS=${RENDER_CLIENTS:-50}
ROWS=${RENDER_ROWS:-5000}
ROUNDS=${RENDER_ROUNDS:-3}
OUT="$ROOT/.data/bench/render-out"
DRIVER=(/usr/bin/python3 "$ROOT/bench/render_driver.py")
command -v node >/dev/null || { echo "render bench: node missing (run scripts/deps.sh)" >&2; exit 1; }

ENGINE_PID=""
BENCH_NAME="render bench"
BENCH_KEEP=${RENDER_KEEP:-0}
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh
stop_engine() {
  if [ -n "$ENGINE_PID" ]; then kill -TERM "$ENGINE_PID" 2>/dev/null || true; wait "$ENGINE_PID" 2>/dev/null || true; fi
}
trap 'stop_engine; cleanup' EXIT

# The stand-in engine on a free loopback port.
ENGINE_PORT=$(free_port)
ENGINE="http://127.0.0.1:$ENGINE_PORT"
env -i PATH="$PATH" HOST=127.0.0.1 PORT="$ENGINE_PORT" node scripts/render-engine/server.mjs \
  >"$OUT/engine.log" 2>&1 &
ENGINE_PID=$!
for _ in $(seq 1 100); do curl -fsS "$ENGINE/health" >/dev/null 2>&1 && break; sleep 0.1; done

# A fresh database each run; the server migrates it and seeds the templates.
"${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS render_run" -c "CREATE DATABASE render_run"
RUN_PSQL=(psql -X -q -v ON_ERROR_STOP=1 "$(db_url render_run)")
SERVER_ENV=(QUIRELEAF_URL="$ENGINE")
start_server render_run
PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$PASSWORD")
echo "INSERT INTO users (name, email, email_verified_at, password, role, is_active, application_access)
      VALUES ('Render bench administrator', 'render-admin@bench.example.com', now(), :'hash', 'admin', true, 'erp')" |
  "${RUN_PSQL[@]}" -v hash="$HASH" >/dev/null
TOKEN=$(curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
  -d "{\"email\":\"render-admin@bench.example.com\",\"password\":\"$PASSWORD\"}" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])')

IDLE=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status")
"${DRIVER[@]}" body "$OUT/body.json" "$ROWS"
"${RUN_PSQL[@]}" -tAc "SELECT template_data FROM report_templates WHERE report_code = 'sales-by-product'
  AND status = 'active' ORDER BY version DESC LIMIT 1" >"$OUT/layout.json"
"${DRIVER[@]}" engine-body "$OUT/body.json" "$OUT/layout.json" "$OUT/engine-body.json"
BYTES=$(stat -c %s "$OUT/body.json")

# One warm render each way, unmeasured.
"${DRIVER[@]}" burst "$BASE/api/v1/reports/render" "$OUT/body.json" "$TOKEN" 1 >/dev/null
"${DRIVER[@]}" burst "$ENGINE/render" "$OUT/engine-body.json" - 1 >/dev/null

: >"$OUT/proxy.txt"
: >"$OUT/engine.txt"
: >"$OUT/rss.txt"
for round in $(seq 1 "$ROUNDS"); do
  before=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status")
  echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true
  "${DRIVER[@]}" burst "$BASE/api/v1/reports/render" "$OUT/body.json" "$TOKEN" "$CLIENTS" | tee -a "$OUT/proxy.txt" >/dev/null
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status")
  after=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status")
  echo "$before $peak $after" >>"$OUT/rss.txt"
  LAST_BURST=$(date +%s%N)
  "${DRIVER[@]}" burst "$ENGINE/render" "$OUT/engine-body.json" - "$CLIENTS" >>"$OUT/engine.txt"
done
# Freed memory goes back to the system once the large bodies are done: read
# 10 s after the last burst through the server.
sleep "$(awk -v t="$LAST_BURST" -v n="$(date +%s%N)" 'BEGIN {s = 10 - (n - t) / 1e9; print (s > 0) ? s : 0}')"
SETTLED=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status")

# Medians over the rounds of each round's p50 and p95.
med() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
P50=$(awk '{print $2}' "$OUT/proxy.txt" | med)
P95=$(awk '{print $3}' "$OUT/proxy.txt" | med)
E50=$(awk '{print $2}' "$OUT/engine.txt" | med)
E95=$(awk '{print $3}' "$OUT/engine.txt" | med)
STATUSES=$(awk '{print $1}' "$OUT/proxy.txt" | sort | uniq -c | tr -s ' ' | tr '\n' ';')
read -r BEFORE PEAK AFTER < <(awk '{if ($2 > p) {p = $2; b = $1; a = $3}} END {print b / 1024, p / 1024, a / 1024}' "$OUT/rss.txt")
SIZE=$(awk '{print $4}' "$OUT/proxy.txt" | sort -n | tail -1)
R50=$(awk -v a="$P50" -v b="$E50" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
R95=$(awk -v a="$P95" -v b="$E95" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')

echo
echo "render bench: $CLIENTS concurrent PDF renders of $ROWS rows ($BYTES bytes of request) x $ROUNDS rounds;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %10s %10s | %s\n' path "p50 ms" "p95 ms" answers
printf '%-22s %10s %10s | %s (largest answer %s bytes)\n' "proxy /reports/render" "$P50" "$P95" "$STATUSES" "$SIZE"
printf '%-22s %10s %10s |\n' "engine /render direct" "$E50" "$E95"
printf '%-22s %10s %10s |\n' "ratio proxy/direct" "$R50" "$R95"
printf 'server RSS: %.0f MB before a burst, peak %.0f MB during it, %.0f MB right after\n' "$BEFORE" "$PEAK" "$AFTER"
awk -v i="$IDLE" -v s="$SETTLED" 'BEGIN {printf "server RSS 10 s after the last burst: %.0f MB, idle %.0f MB (aim: idle + 64 MB)\n", s / 1024, i / 1024}'
echo "render bench: per-round figures in $OUT"
