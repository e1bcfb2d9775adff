#!/usr/bin/env bash
# make bench-tills-reports: the tills under reports. On the volume dataset of
# make bench-volume (its template is built first when missing or stale), the
# till's open loop of make bench (64 tills, each its own cashier with a shift
# of its own, one 10-line cash sale every 2 s each: 32 sales/s for
# TILLS_SECONDS, 30) runs alone and with year reports, alternating, TILLS_ROUNDS
# (3) rounds of each: TILLS_STATEMENTS (4) clients reading GET
# /reports/cashflow-statement?year=<last year> in a loop and TILLS_RECEIVABLES
# (2) reading GET /reports/receivables in a loop, started before the tills
# and cut when they end. Twice: once on the primary alone, once with
# REPORTS_DATABASE_URL on a streaming standby of the volume cluster
# (scripts/services.sh start-replica volume; a base backup of the whole
# cluster, on this machine's disk and cores).
#
# Printed: per run and round the till's p50, p99, max and errors, the busy
# time of each of the server's event loops (erp-loop: CPU time of the thread
# over the round's time) and of the report lane's threads (erp-lane), and the
# reports' answers and times; the medians of each kind with the ratio of the
# p99s; each report kind's time alone before the rounds (a statement and a
# receivables export, one at a time, with the tills running as in the rounds
# alone) and its answered count and median time against it; the disk's own
# flush line at the sales' pace (bench/disk_flush.py), as the till scenario
# prints it. Aims, printed, never asserted: till p99 with reports <= 1.1x its
# p99 alone on the primary, <= 1.05x with the standby; every report kind
# answered; the receivables (a short read) within 2x their time alone, the
# statements (long) within 1.2x.
#
#   make bench-tills-reports
#   BENCH_VOLUME_SCALE=0.25 bash bench/tills_reports.sh [BUILD_DIR]
#   TILLS_MODES=primary bash bench/tills_reports.sh     # one of primary, replica
#
# Uses the volume services (ERP_VOLUME_PG_PORT, ERP_VOLUME_REDIS_PORT,
# ERP_VOLUME_REPLICA_PORT) and stops them at the end (TILLS_KEEP=1 leaves them).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
OUT=${TILLS_OUT:-"$ROOT/.data/bench/tills-reports-out"}
ROUNDS=${TILLS_ROUNDS:-3}
SECONDS_RUN=${TILLS_SECONDS:-30}
STATEMENTS=${TILLS_STATEMENTS:-4}
RECEIVABLES=${TILLS_RECEIVABLES:-2}
MODES=${TILLS_MODES:-"primary replica"}
TILLS=64
RATE=32

# The dataset: the volume bench builds or checks its template and leaves the
# services running for us.
VOLUME_SEED_ONLY=1 VOLUME_KEEP=1 bash bench/volume.sh "$BUILD_DIR"

BENCH_NAME="tills under reports"
BENCH_PROFILE=volume
BENCH_KEEP=${TILLS_KEEP:-0}
RUN_DB=tills_run
TEMPLATE=${VOLUME_TEMPLATE:-volume_tpl}
LOADGEN="$ROOT/$BUILD_DIR/bench/bench_loadgen"
case "$BUILD_DIR" in /*) LOADGEN="$BUILD_DIR/bench/bench_loadgen" ;; esac
[ -x "$LOADGEN" ] || { echo "$BENCH_NAME: $LOADGEN not built (make build)" >&2; exit 1; }
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh
READERS=()
stop_readers() {
  local pid
  for pid in ${READERS[@]+"${READERS[@]}"}; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in ${READERS[@]+"${READERS[@]}"}; do wait "$pid" 2>/dev/null || true; done
  READERS=()
}
drop_run() { "${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS $RUN_DB WITH (FORCE)" >/dev/null 2>&1 || true; }
trap 'stop_readers; stop_server; drop_run; cleanup' EXIT

# ---- the run's database: the volume year, the bench catalogue and its tills ----

# The standby first, so that the clone reaches it as one replayed copy.
if [[ " $MODES " == *" replica "* ]]; then
  t0=$(date +%s)
  bash scripts/services.sh start-replica volume
  echo "$BENCH_NAME: standby made in $(($(date +%s) - t0)) s"
fi
clone_run "$TEMPLATE"
new_password dash-admin@bench.example.com
"${RUN_PSQL[@]}" -v hash="$HASH" -v admin_email=tills-admin@bench.example.com -f bench/seed.sql >/dev/null
"${RUN_PSQL[@]}" -v tills=$TILLS -v shift0=900000 -v cashier0=800000 -v hash="$HASH" \
  -f bench/pos_tills_seed.sql >/dev/null
"${RUN_PSQL[@]}" -c "VACUUM ANALYZE" -c CHECKPOINT >/dev/null
read -r PRODUCT_MIN < <("${RUN_PSQL[@]}" -tAc "SELECT min(id) FROM products WHERE code LIKE 'BENCH-%'")
YEAR=$(($(date -u +%Y) - 1))

sign_in() {
  curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"$PASSWORD\"}" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])'
}
loadavg() { cut -d' ' -f1 /proc/loadavg; }
# The server's threads of a kind and their CPU time so far, in clock ticks:
# "tid ticks" a line (the fields after the command's closing parenthesis).
thread_ticks() { # name
  local t
  for t in /proc/"$SERVER_PID"/task/*; do
    [ "$(cat "$t/comm" 2>/dev/null)" = "$1" ] || continue
    sed 's/.*) //' "$t/stat" 2>/dev/null | awk -v tid="${t##*/}" '{print tid, $12 + $13}'
  done
}
# Each thread's share of the time since the snapshot `before` (comma-separated).
busy_since() { # before seconds
  thread_ticks "$3" | awk -v secs="$2" -v hz="$(getconf CLK_TCK)" -v before="$1" '
    BEGIN { n = split(before, b, ";"); for (i = 1; i <= n; i++) { split(b[i], kv, " "); t0[kv[1]] = kv[2] } }
    { out = out (out == "" ? "" : ",") sprintf("%.3f", ($2 - t0[$1]) / hz / secs) }
    END { print (out == "" ? "-" : out) }'
}
snapshot() { thread_ticks "$1" | paste -sd';'; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1; }

# One reader: GET path in a loop with the admin's token, a line per answer
# ("status seconds"), in a process group of its own so that it stops whole.
# A refusal (503) is tried again after its Retry-After, as a client would.
start_reader() { # path out
  setsid bash -c 'while :; do
      r=$(curl -s -o /dev/null -m 600 -w "%{http_code} %{time_total}" -H "Authorization: Bearer $1" "$2")
      echo "$r"; [ "${r%% *}" != 503 ] || sleep 5
    done' _ "$TOKEN" "$BASE$1" >>"$2" 2>/dev/null &
  READERS+=($!)
}

run_mode() { # mode
  local mode=$1 round pos_tokens="" shifts="" stores="" g lines="" r
  SERVER_ENV=()
  if [ "$mode" = replica ]; then
    SERVER_ENV=(REPORTS_DATABASE_URL="postgres://postgres@127.0.0.1:${ERP_VOLUME_REPLICA_PORT:-55478}/$RUN_DB?sslmode=disable")
  fi
  start_server "$RUN_DB"
  TOKEN=$(sign_in dash-admin@bench.example.com)
  for g in $(seq 1 $TILLS); do
    pos_tokens+="${pos_tokens:+,}$(sign_in "bench-cashier-$(printf %02d "$g")@bench.example.com")"
    shifts+="${shifts:+,}$((900000 + g))"
    stores+="${stores:+,}$("${RUN_PSQL[@]}" -tAc "SELECT store_id FROM cashier_shifts WHERE id = $((900000 + g))")"
  done
  for k in 0 1 2 3 4 5 6 7 8 9; do
    lines+="${lines:+,}{\"product_id\":{rand:$((PRODUCT_MIN + k * 1000)):$((PRODUCT_MIN + k * 1000 + 999))},\"quantity\":1}"
  done
  local till=("$LOADGEN" --url "$BASE" --method POST --path /api/v1/pos
    --conn-values "token=$pos_tokens" --conn-values "shift=$shifts" --conn-values "store=$stores"
    --header "Authorization: Bearer {conn:token}" --header 'Content-Type: application/json'
    --body "{\"payment_method\":\"cash\",\"store_id\":{conn:store},\"shift_id\":{conn:shift},\"items\":[$lines]}"
    --rate "$RATE" --paced --connections "$TILLS")
  # Warm-up: every till's connections open before the figures.
  "${till[@]}" --header 'Idempotency-Key: warm-{run}-{seq}' --duration 3 --run-id "warm-$mode-$(date +%s%N)" >/dev/null
  # Each report kind alone, beside the tills as in a round alone, as the
  # reference of the reports' times.
  "${till[@]}" --header "Idempotency-Key: ref-$mode-{run}-{seq}" --duration 600 \
    --run-id "ref-$mode-$(date +%s%N)" >/dev/null &
  local ref_tills=$!
  sleep 2
  local kind_path
  for kind_path in "statements|/api/v1/reports/cashflow-statement?year=$YEAR" \
    "receivables|/api/v1/reports/receivables" "receivables|/api/v1/reports/receivables"; do
    r=$(curl -s -o /dev/null -m 600 -w '%{http_code} %{time_total}' -H "Authorization: Bearer $TOKEN" \
      "$BASE${kind_path#*|}")
    echo "$mode alone ${kind_path%%|*} $r" >>"$OUT/reports.tsv"
    printf '%-8s %-11s alone: %s (status, s)\n' "$mode" "${kind_path%%|*}" "$r"
  done
  kill -TERM "$ref_tills" 2>/dev/null || true
  wait "$ref_tills" 2>/dev/null || true
  for round in $(seq 1 "$ROUNDS"); do
    for kind in alone reports; do
      if [ "$kind" = reports ]; then
        : >"$OUT/statements.$mode.$round" ; : >"$OUT/receivables.$mode.$round"
        for _ in $(seq 1 "$STATEMENTS"); do
          start_reader "/api/v1/reports/cashflow-statement?year=$YEAR" "$OUT/statements.$mode.$round"
        done
        for _ in $(seq 1 "$RECEIVABLES"); do
          start_reader "/api/v1/reports/receivables" "$OUT/receivables.$mode.$round"
        done
        sleep 2
      fi
      local loops0 lanes0 t0 t1 loops lanes
      loops0=$(snapshot erp-loop) lanes0=$(snapshot erp-lane) t0=$(date +%s.%N)
      r=$("${till[@]}" --header "Idempotency-Key: $mode-$round-$kind-{run}-{seq}" \
        --duration "$SECONDS_RUN" --run-id "$mode-$round-$kind-$(date +%s%N)")
      t1=$(date +%s.%N)
      loops=$(busy_since "$loops0" "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')" erp-loop)
      lanes=$(busy_since "$lanes0" "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')" erp-lane)
      stop_readers
      echo "$mode $kind $round $r load1=$(loadavg) loops_busy=$loops lanes_busy=$lanes" >>"$OUT/tills.tsv"
      printf '%-8s round %d %-7s till p50 %7s ms  p99 %8s ms  max %8s ms  errors %s  (load %s)\n' \
        "$mode" "$round" "$kind" "$(field p50_ms "$r")" "$(field p99_ms "$r")" "$(field max_ms "$r")" \
        "$(( $(field requests "$r") - $(field ok "$r") ))" "$(loadavg)"
      printf '%-8s          loops busy %s  lane threads busy %s (share of the round)\n' \
        "$mode" "$loops" "$lanes"
      if [ "$kind" = reports ]; then
        for f in statements receivables; do
          awk -v m="$mode" -v k="$f" '{print m, k, $1, $2}' "$OUT/$f.$mode.$round" >>"$OUT/reports.tsv"
        done
      fi
    done
  done
  if [ "$mode" = replica ]; then
    curl -fsS "$BASE/ready" | sed 's/^/         \/ready: /'
    grep -c '"reports_replica_unavailable"' "$OUT/server.log" |
      sed 's/^/         standby outages warned: /' || true
  fi
  stop_server
}

echo "$BENCH_NAME: $TILLS tills at $RATE sales/s for $SECONDS_RUN s; $STATEMENTS x cashflow-statement?year=$YEAR and $RECEIVABLES x receivables; $ROUNDS rounds"
for mode in $MODES; do run_mode "$mode"; done

/usr/bin/python3 - "$OUT/tills.tsv" "$OUT/reports.tsv" <<'PY'
import re, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    mode, kind, _round, rest = line.split(" ", 3)
    f = dict(re.findall(r"(\w+)=([^ \n]+)", rest))
    runs.setdefault((mode, kind), []).append(f)
reports = {}
alone = {}
for line in open(sys.argv[2]):
    parts = line.split()
    if parts[1] == "alone":
        if parts[3] == "200":
            alone.setdefault((parts[0], parts[2]), []).append(float(parts[4]))
        continue
    mode, kind, status, secs = parts
    reports.setdefault((mode, kind), []).append((status, float(secs)))
aims = {"primary": 1.1, "replica": 1.05}
kind_aims = {"statements": ("long", 1.2), "receivables": ("short", 2.0)}
def busy(rs, key):
    vals = [float(v) for r in rs for v in r.get(key, "-").split(",") if v not in ("-", "")]
    return f"{statistics.mean(vals) * 100:.1f}% (max {max(vals) * 100:.1f}%)" if vals else "-"
for mode in ("primary", "replica"):
    if (mode, "alone") not in runs:
        continue
    med = {}
    for kind in ("alone", "reports"):
        rs = runs.get((mode, kind), [])
        if not rs:
            continue
        med[kind] = {k: statistics.median(float(r[k]) for r in rs) for k in ("p50_ms", "p99_ms", "max_ms")}
        errs = sum(int(r["requests"]) - int(r["ok"]) for r in rs)
        print(f"{mode:8s} median {kind:7s} till p50 {med[kind]['p50_ms']:7.1f} ms  p99 {med[kind]['p99_ms']:8.1f} ms  max {med[kind]['max_ms']:8.1f} ms  errors {errs}")
        print(f"{mode:8s}        {kind:7s} event loops busy {busy(rs, 'loops_busy')} a loop, lane threads {busy(rs, 'lanes_busy')} a thread")
    if "alone" in med and "reports" in med:
        ratio = med["reports"]["p99_ms"] / med["alone"]["p99_ms"]
        print(f"{mode:8s} p99 with reports / alone: {ratio:.2f}x (aim <= {aims[mode]}x)")
    for kind in ("statements", "receivables"):
        rs = reports.get((mode, kind), [])
        done = [s for st, s in rs if st == "200"]
        other = {}
        for st, _ in rs:
            if st != "200":
                other[st] = other.get(st, 0) + 1
        cost, aim = kind_aims[kind]
        if done:
            line = f"{mode:8s} {kind:11s} ({cost}) {len(done)} of {len(rs)} answered, median {statistics.median(done):.2f} s"
            ref = alone.get((mode, kind))
            if ref:
                ref_s = statistics.median(ref)
                line += f" ({statistics.median(done) / ref_s:.2f}x the {ref_s:.2f} s alone; aim <= {aim}x)"
            print(line + (f"; other answers {other}" if other else ""))
        else:
            print(f"{mode:8s} {kind:11s} ({cost}) NONE answered in the rounds (aim: every kind answered); answers {other}")
PY
echo "this disk alone: $(/usr/bin/python3 bench/disk_flush.py "$(dirname "$PG_LOG")" "$RATE" "$SECONDS_RUN") (load $(loadavg))"
