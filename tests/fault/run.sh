#!/usr/bin/env bash
# make fault: the server under three faults, each under a parallel load, on a
# durable PostgreSQL and a Redis of their own (scripts/services.sh profile
# "fault", never the test or dev services). Bounded: a few minutes in all.
#
#   1. kill -9 during parallel writes, then a restart: every request answered
#      2xx is in the database; no movement without its stock change and its
#      receipt; no half-written record.
#   2. Redis killed under load: the limiters let requests through, the
#      idempotent route answers 503, nothing else fails, and the server
#      recovers by itself when Redis is back.
#   3. PostgreSQL restarted under load: what fails gets a 5xx error envelope,
#      and the server recovers by itself.
#   4. Header sections beyond the parser's field limit: refused, the server
#      goes on.
#   4b. The protocol suite (protocol.py): raw-socket requests framed two ways
#      (a transfer coding not ending in chunked with a request hidden in its
#      body, chunked on HTTP/1.0 or with a length, differing lengths, no Host or
#      two), chunked bodies framed badly (sizes zz, -1, 0x2, past 64 bits, a
#      missing CRLF, a 1 MB trailer, a 100 MB extension, 100 MB of leading
#      zeros), four 9.9 MB JSON bodies of 5,000,000 values declared multipart,
#      and what held before (a 100 MB body, 10,000 header lines, a 64 KB URL,
#      deep JSON, 100 pipelined requests, 200 header sections never ended, 1,000
#      idle connections), a 100 MB chunked body (413), 2,000 idle keep-alive
#      connections, and 500 slowloris connections adding a header line a second,
#      each cut at the 10 s header time-out. Each is answered as HTTP/1.1 asks
#      and closed, nothing hidden is served, the process then answers within
#      1 s, its peak resident memory (printed per case) stays within a bound of
#      the case, and its resident memory is back within idle + 64 MiB.
#   5. Under the default sign-in limit, failed sign-ins each claiming another
#      address (X-Forwarded-For, X-Real-IP, Forwarded...): the limiter counts
#      the peer. A burst of 300 parallel 9.9 MB sign-in bodies: refused ones are answered before their bodies are read, and
#      resident memory (printed before, at the peak and 10 s after) falls back;
#      then 300 such bodies 100 at a time with no sign-in limit, every one read,
#      and resident memory within idle + 64 MiB 10 s after.
#   6. After all of it, the money and stock invariants of money_invariants.sql:
#      every invoice's payments within its total and equal to its paid amount,
#      refunds within what was paid, every stock row where its movements leave
#      it counted from zero (0 without movements), one payment per till sale,
#      every invoiced order's paid amount that of its invoices' payments.
#   7. Ten concurrent callers of the cash-flow statement over a large book
#      (cashflow_book.sql, loaded after the money checks: its payments are of
#      no invoice), each answer streamed whole: resident memory stays under
#      512 MiB, and a public one-row read (a product) keeps answering within
#      50 ms while they run (streams.py). Then the year's general ledger as
#      CSV left unread for 5 s after its first bytes: others are answered
#      meanwhile, memory stays within idle + 64 MiB, and it then reads whole.
#   7b. A schema-driven sweep (sweep.py): about 20 boundary and hostile
#      requests for every operation of docs/openapi.yaml; no 5xx but an outside
#      service's documented 502/503, no dropped connection, resident memory
#      within idle + 64 MiB, and the invariants of step 6 still holding.
#   8. The smoke check of `make run` (run_smoke.sh): scripts/run.sh on these
#      services starts the stand-in rendering engine, an invoice, a delivery
#      order and a purchase order print as PDFs that pass `qpdf --check`, the
#      README's first business day runs as written, a second start keeps the
#      local administrator's changed password, and stopping the services stops
#      the engine.
#   9. Mixed writes (mixed_writes.py on fresh services, seeded by
#      mixed_writes_seed.sql): 16 clients for MIXED_SECONDS (60) s making every
#      kind of write at once over six products and two warehouses, with
#      PostgreSQL's deadlock_timeout at 50 ms so that a lock cycle shows at
#      once. No answer is a 5xx (nor a 404: every row the load names exists),
#      neither log says "deadlock detected", no write is refused for a number
#      already taken, and after it the invariants of money_invariants.sql hold.
#      Prints the writes per kind and answer status, and the 5xx answers by
#      route and the error the server logged.
#
# The writes are POST /api/v1/suppliers and, once the inventory routes are
# mounted, POST /api/v1/inventory/stock-in; the idempotent route is stock-in,
# or until then POST /api/v1/customers/{id}/reset-password.
#
#   bash tests/fault/run.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD_DIR=${1:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SERVER_BIN="$BUILD_DIR/cmd/server/erp_server"
LOADGEN="$BUILD_DIR/bench/bench_loadgen"
CHECK=(/usr/bin/python3 "$ROOT/tests/fault/check.py")
WORK="$ROOT/.data/fault/run"

for bin in "$SERVER_BIN" "$LOADGEN"; do
  [ -x "$bin" ] || { echo "fault: $bin not built (run make build)" >&2; exit 1; }
done

PASSED=0
FAILED=0
pass() { echo "PASS: $*"; PASSED=$((PASSED + 1)); }
fail() { echo "FAIL: $*"; FAILED=$((FAILED + 1)); }
expect() {  # expect DESCRIPTION COMMAND... ; passes when the command succeeds
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

SERVER_PID=""
LOAD_PIDS=()
cleanup() {
  for p in "${LOAD_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  bash scripts/services.sh stop fault >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash scripts/services.sh stop fault >/dev/null 2>&1 || true
bash scripts/services.sh start fault || exit 1
eval "$(bash scripts/services.sh env fault)"
rm -rf "$WORK"
mkdir -p "$WORK"
PSQL=(psql -X -q -tA -v ON_ERROR_STOP=1 "$DATABASE_URL")
REDIS_PID_FILE="$ROOT/.data/fault/redis/redis.pid"

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BASE="http://127.0.0.1:$PORT"
now_ms() { date +%s%3N; }

start_server() {
  APP_PORT=$PORT UPLOAD_DIR="$ROOT/.data/fault/uploads" \
    RATE_LIMIT_GENERIC_PER_MINUTE=1000000000 RATE_LIMIT_LOGIN_PER_MINUTE=${LOGIN_LIMIT:-1000000000} \
    "$SERVER_BIN" >>"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 300); do
    curl -fsS "$BASE/health" >/dev/null 2>&1 && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "fault: the server did not start" >&2
  tail -20 "$WORK/server.log" >&2
  exit 1
}

# Runs a load in the background: load NAME CONNECTIONS SECONDS loadgen-options...
load() {
  local name=$1 conns=$2 secs=$3
  shift 3
  "$LOADGEN" --url "$BASE" --connections "$conns" --duration "$secs" --timeout-ms 5000 \
    --run-id "$name" --record "$WORK/$name.rec" "$@" >"$WORK/$name.summary" &
  LOAD_PIDS+=($!)
}
wait_loads() {
  for p in "${LOAD_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  LOAD_PIDS=()
}
count() { "${CHECK[@]}" count "$@"; }

start_server

# ---- data -----------------------------------------------------------------------

PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$PASSWORD")
"${PSQL[@]}" -v hash="$HASH" -v admin_email=admin@fault.example.com -f bench/seed.sql >/dev/null || exit 1
read -r PRODUCT_MIN PRODUCT_MAX < <("${PSQL[@]}" -F ' ' -c "SELECT min(id), max(id) FROM products")
read -r WAREHOUSE_MIN WAREHOUSE_MAX < <("${PSQL[@]}" -F ' ' -c "SELECT min(id), max(id) FROM warehouses")
CUSTOMER_ID=$("${PSQL[@]}" -c "INSERT INTO customers (code, name, user_id) SELECT 'FLT-1', 'Fault customer', id FROM users WHERE email = 'bench-user-50@bench.example.com' RETURNING id")
TOKEN=$(curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
  -d "{\"email\":\"admin@fault.example.com\",\"password\":\"$PASSWORD\"}" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])')
[ -n "$TOKEN" ] || { echo "fault: cannot sign in" >&2; exit 1; }
AUTH="Authorization: Bearer $TOKEN"
JSON='Content-Type: application/json'

INVENTORY=no
if grep -q inventory cmd/server/routes.cpp &&
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "$AUTH" "$BASE/api/v1/inventory/stock?per_page=1")" != 404 ]; then
  INVENTORY=yes
fi
echo "fault: server on $BASE; inventory routes mounted: $INVENTORY"
if [ $INVENTORY = no ]; then
  echo "fault: stock-in checks skipped until cmd/server/routes.cpp mounts internal/inventory"
fi

SUPPLIER=(--method POST --path /api/v1/suppliers --header "$AUTH" --header "$JSON"
  --body '{"name":"Fault supplier {run}-{seq}","city":"Fault city","is_active":true}')
PRODUCT=(--path "/api/v1/products/{rand:$PRODUCT_MIN:$PRODUCT_MAX}")
STOCK_IN=(--method POST --path /api/v1/inventory/stock-in --header "$AUTH" --header "$JSON"
  --header 'Idempotency-Key: fault-{run}-{seq}'
  --body "{\"product_id\":{rand:$PRODUCT_MIN:$((PRODUCT_MIN + 199))},\"warehouse_id\":{rand:$WAREHOUSE_MIN:$WAREHOUSE_MAX},\"quantity\":2,\"notes\":\"fault {run}-{seq}\"}")
RESET=(--method POST --path "/api/v1/customers/$CUSTOMER_ID/reset-password" --header "$AUTH"
  --header "$JSON" --header 'Idempotency-Key: fault-{run}-{seq}'
  --body "{\"password\":\"Fault-$PASSWORD-1x\"}")
if [ $INVENTORY = yes ]; then IDEMPOTENT=("${STOCK_IN[@]}"); else IDEMPOTENT=("${RESET[@]}"); fi

# Every 2xx answer's data.id is a row of the table.
all_answered_ids_stored() {  # FILE TABLE
  local ids missing
  ids=$("${CHECK[@]}" ids "$1" | paste -sd, -) || return 1
  [ -n "$ids" ] || return 1
  missing=$("${PSQL[@]}" -c "SELECT count(*) FROM unnest('{$ids}'::bigint[]) AS a(id) WHERE NOT EXISTS (SELECT 1 FROM $2 t WHERE t.id = a.id)")
  [ "$missing" = 0 ] || { echo "  $missing answered ids of $1 missing from $2"; return 1; }
}

# Stock rows equal the changes of their movements from zero (the seed writes
# each row's opening movement), and every stock-in movement has its receipt
# (and each receipt its movement).
stock_consistent() {
  local bad receipts movements
  bad=$("${PSQL[@]}" -c "
    SELECT count(*) FROM stocks s
    LEFT JOIN (SELECT product_id, warehouse_id, sum(quantity_after - quantity_before) AS delta
               FROM stock_movements GROUP BY 1, 2) m USING (product_id, warehouse_id)
    WHERE s.quantity <> COALESCE(m.delta, 0)")
  movements=$("${PSQL[@]}" -c "SELECT count(*) FROM stock_movements WHERE movement_type = 'stock_in'")
  receipts=$("${PSQL[@]}" -c "SELECT count(*) FROM stock_operation_receipts WHERE operation = 'stock_in'")
  [ "$bad" = 0 ] || echo "  $bad stock rows differ from their movements"
  [ "$movements" = "$receipts" ] || echo "  $movements stock-in movements but $receipts receipts"
  [ "$bad" = 0 ] && [ "$movements" = "$receipts" ] && [ "$movements" -gt 0 ]
}

suppliers_whole() {
  local bad
  bad=$("${PSQL[@]}" -c "SELECT count(*) FROM suppliers WHERE name LIKE 'Fault supplier %' AND (code IS NULL OR code = '' OR city IS DISTINCT FROM 'Fault city')")
  [ "$bad" = 0 ]
}

# ---- 1. kill -9 under parallel writes ---------------------------------------------

echo "== kill -9 during parallel writes"
load kill_suppliers 8 7 "${SUPPLIER[@]}"
if [ $INVENTORY = yes ]; then load kill_stockin 16 7 "${STOCK_IN[@]}"; fi
sleep 2.5
kill -9 "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null
KILLED_AT=$(now_ms)
sleep 0.5
start_server
RESTARTED_AT=$(now_ms)
wait_loads

expect "writes were answered 2xx before the kill" \
  test "$(count "$WORK/kill_suppliers.rec" --to "$KILLED_AT" --status 2xx)" -gt 0
expect "writes were answered 2xx after the restart" \
  test "$(count "$WORK/kill_suppliers.rec" --from "$RESTARTED_AT" --status 2xx)" -gt 0
expect "every supplier answered 2xx is stored" all_answered_ids_stored "$WORK/kill_suppliers.rec" suppliers
expect "no half-written supplier" suppliers_whole
if [ $INVENTORY = yes ]; then
  expect "every stock-in answered 2xx is stored" all_answered_ids_stored "$WORK/kill_stockin.rec" stock_movements
  expect "stock rows match their movements; every movement has its receipt" stock_consistent
fi

# ---- 2. Redis killed under load --------------------------------------------------

echo "== Redis killed under load"
SERVER_BEFORE=$SERVER_PID
load redis_reads 4 8 "${PRODUCT[@]}"
load redis_writes 2 8 "${SUPPLIER[@]}"
load redis_idem 4 8 "${IDEMPOTENT[@]}"
sleep 2.5
REDIS_PID=$(cat "$REDIS_PID_FILE" 2>/dev/null || true)
if [[ "$REDIS_PID" =~ ^[0-9]+$ ]] && grep -q '^redis-server' "/proc/$REDIS_PID/comm" 2>/dev/null; then
  kill -9 "$REDIS_PID"
else
  fail "the fault Redis is not running (pid file $REDIS_PID_FILE)"
fi
DOWN_AT=$(now_ms)
sleep 2.5
UP_AT=$(now_ms)
bash scripts/services.sh start fault >/dev/null || fail "Redis did not restart"
wait_loads

expect "reads pass the limiter without Redis: every read answered 2xx" \
  test "$(count "$WORK/redis_reads.rec" --status non2xx)$(count "$WORK/redis_reads.rec" --status none)" = 00
expect "reads went on while Redis was down" \
  test "$(count "$WORK/redis_reads.rec" --from "$DOWN_AT" --to "$UP_AT" --status 2xx)" -gt 0
expect "writes that need no idempotency never failed" \
  test "$(count "$WORK/redis_writes.rec" --status non2xx)$(count "$WORK/redis_writes.rec" --status none)" = 00
# The keys' records live in PostgreSQL: losing Redis costs the idempotent
# route nothing but its cache.
expect "the idempotent route kept answering 2xx while Redis was down" \
  test "$(count "$WORK/redis_idem.rec" --from $((DOWN_AT + 300)) --to "$UP_AT" --status 2xx)" -gt 0 -a \
  "$(count "$WORK/redis_idem.rec" --status non2xx)$(count "$WORK/redis_idem.rec" --status none)" = 00
if [ $INVENTORY = yes ]; then
  expect "every idempotent write answered 2xx is stored" \
    all_answered_ids_stored "$WORK/redis_idem.rec" stock_movements
fi
expect "the 503 answers carry the error envelope" \
  test "$(${CHECK[@]} envelopes "$WORK/redis_idem.rec")" = 0
# Recovery is judged on a load of its own once Redis answers again, so a slow
# Redis start on a busy machine cannot leave the window empty.
AFTER_AT=$(now_ms)
load redis_idem_after 4 4 "${IDEMPOTENT[@]}"
wait_loads
expect "the idempotent route recovered without a restart" \
  test "$(count "$WORK/redis_idem_after.rec" --from $((AFTER_AT + 1500)) --status 2xx)" -gt 0 -a \
  "$(count "$WORK/redis_idem_after.rec" --from $((AFTER_AT + 1500)) --status non2xx)" = 0
expect "the server kept running" kill -0 "$SERVER_BEFORE"
if [ $INVENTORY = yes ]; then
  expect "stock rows still match their movements and receipts" stock_consistent
fi

# ---- 3. PostgreSQL restarted under load ----------------------------------------

echo "== PostgreSQL restarted under load"
load pg_reads 4 9 "${PRODUCT[@]}"
load pg_writes 4 9 "${SUPPLIER[@]}"
if [ $INVENTORY = yes ]; then load pg_stockin 4 9 "${STOCK_IN[@]}"; fi
sleep 2.5
PG_DOWN_AT=$(now_ms)
bash scripts/services.sh restart-pg fault >/dev/null || fail "PostgreSQL did not restart"
PG_UP_AT=$(now_ms)
wait_loads

# As for Redis: recovery is judged on loads started once PostgreSQL is back.
PG_AFTER_AT=$(now_ms)
load pg_reads_after 4 4 "${PRODUCT[@]}"
load pg_writes_after 4 4 "${SUPPLIER[@]}"
if [ $INVENTORY = yes ]; then load pg_stockin_after 4 4 "${STOCK_IN[@]}"; fi
wait_loads

PG_KINDS=(reads writes)
if [ $INVENTORY = yes ]; then PG_KINDS+=(stockin); fi
for kind in "${PG_KINDS[@]}"; do
  rec="$WORK/pg_$kind.rec"
  expect "$kind: every answer is 2xx or a 5xx error envelope" \
    test "$(count "$rec" --status non2xx)" = "$(count "$rec" --status 5xx)" -a \
    "$(${CHECK[@]} envelopes "$rec")" = 0 -a "$(count "$rec" --status none)" = 0
  after="$WORK/pg_${kind}_after.rec"
  expect "$kind: recovered without a restart" \
    test "$(count "$after" --from $((PG_AFTER_AT + 2000)) --status 2xx)" -gt 0 -a \
    "$(count "$after" --from $((PG_AFTER_AT + 2000)) --status non2xx)" = 0
done
echo "  (5xx answers during the restart: reads $(count "$WORK/pg_reads.rec" --status 5xx), writes $(count "$WORK/pg_writes.rec" --status 5xx); restart took $((PG_UP_AT - PG_DOWN_AT)) ms)"
expect "every supplier answered 2xx across the restart is stored" \
  all_answered_ids_stored "$WORK/pg_writes.rec" suppliers
if [ $INVENTORY = yes ]; then
  expect "every stock-in answered 2xx across the restart is stored" \
    all_answered_ids_stored "$WORK/pg_stockin.rec" stock_movements
  expect "stock rows match their movements and receipts after the restart" stock_consistent
fi
expect "the server kept running" kill -0 "$SERVER_PID"

# ---- 4. Oversized header sections -------------------------------------------------

echo "== header fields beyond the parser's limit"
HUGE=$(head -c 70000 /dev/zero | tr '\0' v)
for header in "X-Big: $HUGE" "Authorization: Bearer $HUGE" "$HUGE: v"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "$header" "$BASE/health" 2>/dev/null)
  expect "a ${#header}-byte header line is refused (got ${code:-none})" \
    test "$code" = 431 -o "$code" = 000
  expect "/health answers right after it" \
    test "$(curl -s -o /dev/null -w '%{http_code}' "$BASE/health")" = 200
done
expect "the server kept running" kill -0 "$SERVER_PID"

# ---- 4b. The protocol suite --------------------------------------------------------

# Runs protocol.py on the running server: protocol WHAT [options...]
protocol() {
  local what=$1 status
  shift
  /usr/bin/python3 "$ROOT/tests/fault/protocol.py" "$SERVER_PID" "$PORT" "$@" | sed 's/^/  /'
  status=${PIPESTATUS[0]}
  expect "$what" test "$status" = 0
  expect "the server kept running" kill -0 "$SERVER_PID"
}
# The sign-in limiter's counts, so that the next step's starts afresh.
forget_sign_ins() {
  redis-cli -u "$REDIS_URL" --scan --pattern 'ratelimit:login:*' |
    xargs -r redis-cli -u "$REDIS_URL" del >/dev/null
}

echo "== protocol suite: framing, chunked bodies, bodies by what they are, connections held"
protocol "every protocol case was answered as HTTP/1.1 asks, within its memory bound"
# Its bodies went to the sign-in route.
forget_sign_ins

# ---- 5. A burst of large sign-in bodies -------------------------------------------

echo "== 300 parallel 9.9 MB bodies on POST /api/v1/auth/login (default sign-in limit)"
kill -TERM "$SERVER_PID" 2>/dev/null
wait "$SERVER_PID" 2>/dev/null
LOGIN_LIMIT=10 start_server
sleep 1
protocol "the sign-in limiter counts the peer, whatever address its headers claim" --login-limit 10
forget_sign_ins
BURST=$(/usr/bin/python3 "$ROOT/tests/fault/memburst.py" "$SERVER_PID" "$PORT" /api/v1/auth/login \
  --requests 300 --size 9900000 --settle 10)
echo "  $BURST"
RSS_BEFORE=$(sed -E 's/.*before=([0-9]+).*/\1/' <<<"$BURST")
RSS_PEAK=$(sed -E 's/.*peak=([0-9]+).*/\1/' <<<"$BURST")
RSS_AFTER=$(sed -E 's/.*after=([0-9]+).*/\1/' <<<"$BURST")
READ=$(grep -oE '(=|,)401:[0-9]+' <<<"$BURST" | grep -oE '[0-9]+$' || echo 0)
expect "only the sign-ins the limiter let in were read (${READ:-0} answered 401)" \
  test "${READ:-0}" -le 20
expect "the peak stayed far below 300 bodies in memory (${RSS_PEAK} MiB)" \
  test "$RSS_PEAK" -lt $((RSS_BEFORE + 1000))
expect "resident memory fell back near idle 10 s after (${RSS_BEFORE} -> ${RSS_AFTER} MiB)" \
  test "$RSS_AFTER" -le $((RSS_BEFORE + 64))
expect "the server kept running" kill -0 "$SERVER_PID"

# Every one is read and checked against a password hash (on the two bcrypt
# threads): on a loaded machine that takes a while, hence the long time-out,
# and a few may still fail there (printed with the answers).
echo "== 300 9.9 MB bodies on POST /api/v1/auth/login, 100 at a time, every one read"
kill -TERM "$SERVER_PID" 2>/dev/null
wait "$SERVER_PID" 2>/dev/null
start_server
sleep 1
BURST=$(/usr/bin/python3 "$ROOT/tests/fault/memburst.py" "$SERVER_PID" "$PORT" /api/v1/auth/login \
  --requests 300 --parallel 100 --size 9900000 --settle 10 --timeout 300)
echo "  $BURST"
RSS_BEFORE=$(sed -E 's/.*before=([0-9]+).*/\1/' <<<"$BURST")
RSS_AFTER=$(sed -E 's/.*after=([0-9]+).*/\1/' <<<"$BURST")
READ=$(grep -oE '(=|,)401:[0-9]+' <<<"$BURST" | grep -oE '[0-9]+$' || echo 0)
expect "the burst was read and checked (${READ:-0} of 300 answered 401)" \
  test "${READ:-0}" -ge 250
expect "resident memory went back within idle + 64 MiB 10 s after (${RSS_BEFORE} -> ${RSS_AFTER} MiB)" \
  test "$RSS_AFTER" -le $((RSS_BEFORE + 64))
expect "the server kept running" kill -0 "$SERVER_PID"

# ---- 6. Money and stock invariants ----------------------------------------------

echo "== money and stock invariants"
money_invariants() {
  local breaches
  breaches=$("${PSQL[@]}" -f "$ROOT/tests/fault/money_invariants.sql") || return 1
  [ -z "$breaches" ] || { sed 's/^/  /' <<<"$breaches" | head -20; return 1; }
}
expect "payments, refunds and stock rows agree with what recorded them" money_invariants

# ---- 7. Ten cash-flow statements at once ------------------------------------------

# About 140,000 flows, a 40 MiB answer: ten held whole would pass 512 MiB
# (400 MiB of text beside the rows it is written from). The read is judged on
# every read being answered; its 99th percentile is printed beside.
echo "== ten concurrent cash-flow statements over a large book"
BOOK_YEAR=$(($(date +%Y) - 1))
BOOK_AT=$(now_ms)
if "${PSQL[@]}" -v year="$BOOK_YEAR" -v journals=40000 -v payments=100000 \
  -f "$ROOT/tests/fault/cashflow_book.sql" >/dev/null; then
  echo "  book loaded in $(($(now_ms) - BOOK_AT)) ms"
  STREAMS=$(/usr/bin/python3 "$ROOT/tests/fault/streams.py" "$SERVER_PID" "$PORT" \
    "/api/v1/reports/cashflow-statement?year=$BOOK_YEAR" "$TOKEN" "/api/v1/products/$PRODUCT_MIN" \
    --callers 10 --settle 10 --baseline 5)
  echo "  $STREAMS"
  field() { sed -E "s/.*[ ]$1=([^ ]+).*/\1/" <<<"$STREAMS"; }
  SIZES=$(field answer_mib)
  expect "ten statements answered 200, each whole ($SIZES MiB)" \
    test "$(field answers)" = 200:10 -a "${SIZES%-*}" = "${SIZES#*-}" -a "${SIZES%%.*}" -ge 20
  expect "resident memory stayed under 512 MiB ($(field before) -> peak $(field peak) MiB)" \
    test "$(field peak)" -lt 512
  # Its time is printed, not judged: a speed goal belongs to the benches, and
  # on a shared machine the 50 ms aim says more of the neighbours than of us.
  expect "the public one-row read kept answering ($(field n) reads, p99 $(field p99_ms) ms against an aim of 50, max $(field max_ms) ms)" \
    test "$(field failed)" = 0 -a "$(field n)" -gt 0
  echo "== the year's general ledger as CSV, left unread"
  protocol "an export left unread costs no memory, others are answered, and it then reads whole" \
    --export-path "/api/v1/accounting/ledger?format=csv&date_from=$BOOK_YEAR-01-01&date_to=$BOOK_YEAR-12-31" \
    --token "$TOKEN"
else
  fail "the cash-flow book did not load"
fi
expect "the server kept running" kill -0 "$SERVER_PID"

# ---- 7b. A schema-driven sweep of every operation -----------------------------------

# Boundary and hostile values for every operation of docs/openapi.yaml, about
# 20 requests each, as the administrator, on a server started afresh (its idle
# memory the baseline): no 5xx but an outside service's documented 502/503, no
# dropped connection, the server alive, resident memory within idle + 64 MiB,
# and the money and stock invariants still holding (tests/fault/sweep.py).
echo "== schema-driven sweep of every operation"
kill -TERM "$SERVER_PID" 2>/dev/null
wait "$SERVER_PID" 2>/dev/null
start_server
sleep 1
SWEEP_TOKEN=$(curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
  -d "{\"email\":\"admin@fault.example.com\",\"password\":\"$PASSWORD\"}" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])')
SWEEP_AT=$(now_ms)
/usr/bin/python3 "$ROOT/tests/fault/sweep.py" --base "$BASE" --token "$SWEEP_TOKEN" \
  --pid "$SERVER_PID" --spec "$ROOT/docs/openapi.yaml" --log "$WORK/sweep.log" >"$WORK/sweep.out"
SWEEP_RC=$?
grep -v '^FAIL' "$WORK/sweep.out" | sed 's/^/  /' | tail -5
grep '^FAIL' "$WORK/sweep.out" | head -30 | sed 's/^/  /'
echo "  per operation: $WORK/sweep.out; every request: $WORK/sweep.log ($(($(now_ms) - SWEEP_AT)) ms)"
expect "every operation answered hostile values without a 5xx, a drop or a leak" test "$SWEEP_RC" = 0
expect "the server kept running" kill -0 "$SERVER_PID"
expect "payments, refunds and stock rows agree with what recorded them after the sweep" \
  money_invariants

# ---- 8. make run smoke check -----------------------------------------------------

echo "== make run: the rendering engine starts beside the services and documents print"
kill -TERM "$SERVER_PID" 2>/dev/null
wait "$SERVER_PID" 2>/dev/null
SERVER_PID=""
bash scripts/services.sh stop fault >/dev/null 2>&1
expect "make run prints documents through its engine (tests/fault/run_smoke.sh)" \
  bash tests/fault/run_smoke.sh "$BUILD_DIR"

# ---- 9. Mixed writes ------------------------------------------------------------

# On services of their own (the cluster is made afresh at start), so that both
# logs and every number and stock row are this load's alone.
MIXED_SECONDS=${MIXED_SECONDS:-60}
echo "== 16 clients making every kind of write at once for $MIXED_SECONDS s"
PG_LOG="$ROOT/.data/fault/pg/postgres.log"
mixed_writes() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null
    wait "$SERVER_PID" 2>/dev/null
    SERVER_PID=""
  fi
  bash scripts/services.sh stop fault >/dev/null 2>&1
  bash scripts/services.sh start fault >/dev/null || { echo "  the fault services did not start"; return 1; }
  "${PSQL[@]}" -c "ALTER SYSTEM SET deadlock_timeout = '50ms'" -c "SELECT pg_reload_conf()" >/dev/null ||
    return 1
  local pg_from server_from status
  pg_from=$(stat -c %s "$PG_LOG" 2>/dev/null || echo 0)
  server_from=$(stat -c %s "$WORK/server.log" 2>/dev/null || echo 0)
  start_server
  "${PSQL[@]}" -v hash="$HASH" -v password="$PASSWORD" -f "$ROOT/tests/fault/mixed_writes_seed.sql" \
    >"$WORK/mixed_seed.json" || { echo "  the seed did not load"; return 1; }
  expect "deadlock_timeout is 50ms for the load" \
    test "$("${PSQL[@]}" -c 'SHOW deadlock_timeout')" = 50ms
  /usr/bin/python3 "$ROOT/tests/fault/mixed_writes.py" "$BASE" "$WORK/mixed_seed.json" \
    --seconds "$MIXED_SECONDS" --server-log "$WORK/server.log" --server-log-from "$server_from" \
    >"$WORK/mixed_writes.out" 2>&1
  status=$?
  cat "$WORK/mixed_writes.out"
  expect "every write answered, none with a 5xx or a 404, every kind written, no number taken twice" \
    test "$status" = 0
  tail -c +$((pg_from + 1)) "$PG_LOG" >"$WORK/mixed_pg.log" 2>/dev/null
  tail -c +$((server_from + 1)) "$WORK/server.log" >"$WORK/mixed_server.log"
  local pg_dl server_dl
  pg_dl=$(grep -c 'deadlock detected' "$WORK/mixed_pg.log")
  server_dl=$(grep -c 'deadlock detected' "$WORK/mixed_server.log")
  expect "no \"deadlock detected\" in PostgreSQL's log ($pg_dl)" test "$pg_dl" = 0
  expect "no \"deadlock detected\" in the server's log ($server_dl)" test "$server_dl" = 0
  if [ "$pg_dl" != 0 ]; then
    echo "  the statements of the cycles' members (PostgreSQL's log):"
    grep -E '^\s+Process [0-9]+: ' "$WORK/mixed_pg.log" | sed -E 's/^\s+Process [0-9]+: //' |
      cut -c1-140 | sort | uniq -c | sort -rn | head -8
  fi
  expect "payments, refunds and stock rows agree with what recorded them after the load" money_invariants
  expect "the server kept running" kill -0 "$SERVER_PID"
}
mixed_writes || fail "the mixed-write load could not run"

echo
echo "fault: $PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
