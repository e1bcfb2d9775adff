# The till's scenarios of `make bench`, sourced by bench/scenarios.sh.
#
#   pos_checkout  POST /pos, closed loop: 16 tills, each its own cashier, a
#                 member of one of the five bench stores, with an open shift
#                 of its own; each till rings up its next cash sale of 10
#                 lines as soon as the last one is answered. The lines are
#                 distinct products (one from each block of 1,000, so they
#                 ascend and rarely meet another till's).
#
# Every sale draws the shared so, inv, pay and daily sm counters (and the do
# counter of its delivery order, in its commit's round trip), whose rows stay
# locked to its commit; that serialises the tills of the whole company,
# so sales/s and p99 show how short the sale keeps them. The ceiling beside
# it is pgbench replaying the traced sale on 16 clients, each on its own
# shift, with random products, the stock rows its own locks returned and the
# counters drawn by its own script. Aim: at least as many sales/s as that
# replay.
#
#   pos_open      POST /pos, open loop at a shop's pace: 64 tills, each its
#                 own cashier with a shift of its own, each ringing up one
#                 10-line sale every 2 s (32 sales/s in all, the tills'
#                 starts spread evenly) for POS_OPEN_SECONDS (30); latency
#                 counts from when a sale was due. Aim: p99 <= 25 ms. Beside it: pgbench's replay at the
#                 same pace, and the disk's own flushes at that pace
#                 (bench/disk_flush.py), the floor under the tail.

# POS_TILLS=1 measures one till alone (no counter is ever waited for).
POS_TILLS=${POS_TILLS:-16}
POS_OPEN_TILLS=${POS_OPEN_TILLS:-64}
POS_OPEN_RATE=${POS_OPEN_RATE:-32}
# The open loop runs longer than the other scenarios: at 32 sales/s, 10 s are
# 320 sales, whose p99 is the 4th worst, and a single flush stall of the disk
# holds up that many (the sale it stalls and those arriving meanwhile). 30 s
# are 960 sales.
POS_OPEN_SECONDS=${POS_OPEN_SECONDS:-30}
# Cashiers and shifts for whichever scenario has more tills.
POS_SEEDED=$((POS_TILLS > POS_OPEN_TILLS ? POS_TILLS : POS_OPEN_TILLS))
POS_SHIFT0=900000
POS_CASHIER0=800000
"${PSQL[@]}" -v tills=$POS_SEEDED -v shift0=$POS_SHIFT0 -v cashier0=$POS_CASHIER0 -v hash="$HASH" \
  -f bench/pos_tills_seed.sql
"${PSQL[@]}" <<'SQL'
BEGIN;
-- The sale's new rows get ids no other number of the sale takes either.
SELECT setval(pg_get_serial_sequence('sales_orders', 'id'), 700000);
SELECT setval(pg_get_serial_sequence('invoices', 'id'), 710000);
SELECT setval(pg_get_serial_sequence('payments', 'id'), 720000);
SELECT setval(pg_get_serial_sequence('delivery_orders', 'id'), 730000);
COMMIT;
SQL

POS_TOKENS=() POS_SHIFTS=() POS_STORES=()
for g in $(seq 1 $POS_SEEDED); do
  POS_TOKENS+=("$(sign_in "bench-cashier-$(printf %02d "$g")@bench.example.com")")
  POS_SHIFTS+=($((POS_SHIFT0 + g)))
  POS_STORES+=("$("${PSQL[@]}" -tAc "SELECT store_id FROM cashier_shifts WHERE id = $((POS_SHIFT0 + g))")")
done
# The first N tills, one per connection.
pos_conn() {
  local n=$1
  printf '%s\n' --conn-values "token=$(IFS=,; echo "${POS_TOKENS[*]:0:n}")" \
    --conn-values "shift=$(IFS=,; echo "${POS_SHIFTS[*]:0:n}")" \
    --conn-values "store=$(IFS=,; echo "${POS_STORES[*]:0:n}")"
}
POS_CONN=()
while IFS= read -r a; do POS_CONN+=("$a"); done < <(pos_conn "$POS_TILLS")
POS_OPEN_CONN=()
while IFS= read -r a; do POS_OPEN_CONN+=("$a"); done < <(pos_conn "$POS_OPEN_TILLS")

# The load's lines: one random product of each block. The traced sale's: the
# 334th of each block, a value no other number of that sale takes, mapped to
# a random product of the block in pgbench's replay.
pos_lines="" pos_trace_lines="" pos_sets=() pos_maps=() pos_ids="" pos_vars=""
for k in 0 1 2 3 4 5 6 7 8 9; do
  lo=$((PRODUCT_MIN + k * 1000))
  pos_lines+="${pos_lines:+,}{\"product_id\":{rand:$lo:$((lo + 999))},\"quantity\":1}"
  pos_trace_lines+="${pos_trace_lines:+,}{\"product_id\":$((lo + 333)),\"quantity\":1}"
  pos_sets+=(--set "p$k random($lo, $((lo + 999)))")
  pos_maps+=(--map "$((lo + 333))=>:p$k")
  pos_ids+="${pos_ids:+,}$((lo + 333))" pos_vars+="${pos_vars:+,}:p$k"
done
# The lines written in one statement pass the products as one array (the
# log shows array values unquoted).
pos_maps+=(--map "\\{$pos_ids\\}=>ARRAY[$pos_vars]")
POS_REQ=(--method POST --path /api/v1/pos "${POS_CONN[@]}"
  --header "Authorization: Bearer {conn:token}" --header 'Content-Type: application/json')
# Each pgbench client sells on its own shift; the sale's numbers are printed
# from the counters its script drew, and its rows refer to the order and the
# invoice whose ids its script drew.
pos_checkout_after_trace() {
  local o
  o=$("${PSQL[@]}" -tAc "SELECT max(id) FROM sales_orders")
  printf '%s\n' --map "$o=>:new_order_id" --map "\\{$o\\}=>ARRAY[:new_order_id]" \
    --map "\\{$o(,$o)+\\}=>array_fill(:new_order_id::bigint, ARRAY[10])" \
    --map "$("${PSQL[@]}" -tAc "SELECT max(id) FROM invoices")=>:new_invoice_id" \
    --map "$("${PSQL[@]}" -tAc "SELECT max(id) FROM delivery_orders")=>:d_id"
  # The traced sale's stock rows (its till's warehouse, the 334th product of
  # each block), written by id: each client writes the rows its own lock
  # returned, not the traced ones, which every client would otherwise queue on.
  local ids
  ids=$("${PSQL[@]}" -tAc "SELECT string_agg(st.id::text, ',' ORDER BY st.product_id)
    FROM stocks st JOIN stores s ON s.warehouse_id = st.warehouse_id
    WHERE s.id = ${POS_STORES[0]} AND st.product_id IN ($pos_ids)")
  printf '%s\n' --map "\\{$ids\\}=>(SELECT array_agg(st.id ORDER BY st.product_id) FROM stocks st JOIN stores s ON s.warehouse_id = st.warehouse_id WHERE s.id = ${POS_STORES[0]} AND st.product_id = ANY(ARRAY[$pos_vars]::bigint[]))"
}
# The last value a counter of the sale's one draw took, as <key>_counter.
pos_counter() { echo "max(counter) FILTER (WHERE prefix = '$1') AS $1_counter"; }
# A counter printed with at least N digits, every digit of a wider one.
pos_digits() { echo "lpad(($1)::text, greatest($2, length(($1)::text)), '0')"; }
# Both sides of this comparison swing widely with the disk's other writers:
# three samples of each order, taken in turn, and the median of each.
POS_BODY="{\"payment_method\":\"cash\",\"store_id\":{conn:store},\"shift_id\":{conn:shift},\"items\":[$pos_lines]}"
SCENARIO_PAIRS=${POS_PAIRS:-3} run_scenario pos_checkout "POST /pos 10 lines, $POS_TILLS tills" $POS_TILLS loop \
  "${POS_REQ[@]}" --header 'Idempotency-Key: pos-{run}-{seq}' --body "$POS_BODY" \
  --trace "${POS_REQ[@]}" --header 'Idempotency-Key: pos-trace-{run}-{seq}' \
  --body "{\"payment_method\":\"cash\",\"store_id\":{conn:store},\"shift_id\":{conn:shift},\"items\":[$pos_trace_lines]}" \
  --pgbench "${pos_sets[@]}" "${pos_maps[@]}" \
  --map "$((POS_SHIFT0 + 1))=>(:client_id % $POS_TILLS + $((POS_SHIFT0 + 1)))" \
  --gset '^SELECT nextval=>new_' \
  --gset $'document_number_sequences.*\t\\{so,=>' \
  --rewrite "(INSERT INTO document_number_sequences .*) RETURNING prefix, doc_date::text, counter=>WITH c AS (\\1 RETURNING prefix, counter) SELECT $(pos_counter so), $(pos_counter sm), $(pos_counter inv), $(pos_counter pay) FROM c" \
  --pipeline '^INSERT INTO sales_orders \(id,=>^COMMIT' \
  --pipeline '^WITH d AS \(INSERT INTO delivery_orders=>^COMMIT' \
  --gset $'document_number_sequences.*\tdo$=>do_' --gset '^INSERT INTO delivery_orders=>d_' \
  --map "(TRX-[0-9]{6}-)[0-9]+=>('\\1' || $(pos_digits :so_counter 6))" \
  --map "(INV-[0-9]{6}-)[0-9]+=>('\\1' || $(pos_digits :inv_counter 6))" \
  --map "(PAY-[0-9]{6}-)[0-9]+=>('\\1' || $(pos_digits :pay_counter 6))" \
  --map "(SM-[0-9]{8}-)[0-9]+=>('\\1' || $(pos_digits :sm_counter 4))" \
  --map "\\{(SM-[0-9]{8}-)[0-9]+(,SM-[0-9]{8}-[0-9]+)*\\}=>(SELECT array_agg('\\1' || $(pos_digits '(:sm_counter - 10 + g)' 4) ORDER BY g) FROM generate_series(1, 10) AS g)" \
  --map "(DO-[0-9]{6}-)[0-9]+=>('\\1' || $(pos_digits :do_counter 6))" \
  --map "pos-trace-.*=>('pos-replay-' || md5(random()::text))"

# One till alone: where a sale's time goes. The server's latency beside
# pgbench's replay of the traced SQL on one client, by statement (-r): the
# commits (each waits for its WAL flush; a pipeline's time is its commit's;
# a write outside a transaction block commits on its own) against the other
# statements, each a round trip.
if [ -f "$OUT/pos_checkout.pgbench.sql" ] &&
  { [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" pos_checkout "* ]]; }; then
  pos_script="$OUT/pos_checkout.pgbench.sql"
  # Commits: each COMMIT, and each write outside a transaction block.
  # A statement may span lines: it ends in ";" or in a gset.
  read -r pos_n pos_c pos_rt < <(awk '/^\\startpipeline/ {p = 1; rt++; next}
    /^\\endpipeline/ {p = 0; next} /^\\/ {next}
    !inside {n++; if (!p) rt++
      if ($0 ~ /^BEGIN/) tx = 1
      if ($0 ~ /^COMMIT/ || ($0 ~ /^(INSERT|UPDATE|DELETE)/ && !tx)) c++
      if ($0 ~ /^(COMMIT|ROLLBACK)/) tx = 0}
    {inside = !($0 ~ /;$/ || $0 ~ /\\gset( [a-z_]*)?$/)}
    END {print n + 0, c + 0, rt + 0}' "$pos_script")
  "${PSQL[@]}" -c VACUUM -c CHECKPOINT >/dev/null
  pos_one=$("$LOADGEN" --url "$BASE" "${POS_REQ[@]}" --header 'Idempotency-Key: posone-{run}-{seq}' \
    --body "$POS_BODY" --rate 0 --connections 1 --duration "$((DURATION / 2 > 3 ? DURATION / 2 : 3))" \
    --run-id "pos-one-$(date +%s%N)")
  echo "pos_one load: $pos_one load1=$(loadavg)" >>"$RESULTS"
  pos_args=()
  while IFS= read -r -d '' kv; do pos_args+=(-D "$kv"); done <"$pos_script.defines"
  "${PSQL[@]}" -c CHECKPOINT >/dev/null
  (cd "$OUT" && pgbench -n -M prepared -c 1 -j 1 -T "$((DURATION / 2 > 3 ? DURATION / 2 : 3))" -r \
    "${pos_args[@]}" -f "$pos_script" -h 127.0.0.1 \
    -p "$(sed -E 's#.*:([0-9]+)/.*#\1#' <<<"$DATABASE_URL")" -U postgres erp \
    >"$OUT/pos_one.pgbench.out" 2>&1) || true
  read -r pos_lat pos_commit pos_other < <(awk '
    /^latency average/ {lat = $4}
    /^statement latencies/ {in_s = 1; next}
    in_s && $1 ~ /^[0-9.]+$/ {
      t = $0; sub(/^ *[0-9.]+ +[0-9]+ +/, "", t)
      if (t ~ /^BEGIN/) tx = 1
      if (t ~ /^COMMIT/ || t ~ /^\\endpipeline/ || (!tx && t ~ /^(INSERT|UPDATE|DELETE)/)) c += $1
      else if (t !~ /^\\/) o += $1
      if (t ~ /^(COMMIT|ROLLBACK)/) tx = 0
    }
    END {printf "%.2f %.2f %.2f\n", lat, c, o}' "$OUT/pos_one.pgbench.out")
  printf '    one till alone: server p50 %s ms, p99 %s ms at %s sales/s; the sale runs %s statements in %s round trips with %s commits; pgbench replay %s ms a sale: commits %s ms, other statements %s ms (load %s)\n' \
    "$(field p50_ms "$pos_one")" "$(field p99_ms "$pos_one")" "$(field ok_rps "$pos_one")" \
    "$pos_n" "$pos_rt" "$pos_c" "$pos_lat" "$pos_commit" "$pos_other" "$(loadavg)" |
    tee -a "$OUT/table.txt"
fi

# The open loop: the same sale, each till at its own steady pace.
POS_OPEN_REQ=(--method POST --path /api/v1/pos "${POS_OPEN_CONN[@]}"
  --header "Authorization: Bearer {conn:token}" --header 'Content-Type: application/json')
POS_OPEN_BODY="{\"payment_method\":\"cash\",\"store_id\":{conn:store},\"shift_id\":{conn:shift},\"items\":[$pos_lines]}"
# What the closed loop and its replay wrote is vacuumed and flushed first, so
# that neither autovacuum nor the checkpointer works during this run; then a
# warm-up at the measured pace opens every till's connections (to the server,
# and the server's to PostgreSQL and Redis) before the figure. From there on
# PostgreSQL logs every statement that takes over POS_SLOW_MS, so that the
# line under the figure tells a tail made in the database (a COMMIT held up by
# the disk, and the sales queued behind it on a counter row) from one made in
# the server.
POS_SLOW_MS=${POS_SLOW_MS:-5}
pos_slow_from=""
if [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" pos_open "* ]]; then
  "${PSQL[@]}" -c "VACUUM (ANALYZE)" -c CHECKPOINT >/dev/null
  "$LOADGEN" --url "$BASE" "${POS_OPEN_REQ[@]}" --header 'Idempotency-Key: poswarm-{run}-{seq}' \
    --body "$POS_OPEN_BODY" --rate "$POS_OPEN_RATE" --paced --connections "$POS_OPEN_TILLS" \
    --duration "$((WARMUP > 2 ? WARMUP : 2))" --run-id "warm-pos-open-$(date +%s%N)" >/dev/null
  "${PSQL[@]}" -c "ALTER SYSTEM SET log_min_duration_statement = $POS_SLOW_MS" \
    -c "SELECT pg_reload_conf()" >/dev/null
  pos_slow_from=$(($(stat -c %s "$PG_LOG" 2>/dev/null || echo 0) + 1))
fi
DURATION=$POS_OPEN_SECONDS run_scenario pos_open "POST /pos 10 lines, $POS_OPEN_TILLS tills, 1 per 2 s each" $POS_OPEN_TILLS \
  "rate:$POS_OPEN_RATE" --paced "${POS_OPEN_REQ[@]}" --header 'Idempotency-Key: posopen-{run}-{seq}' \
  --body "$POS_OPEN_BODY" --trace --pgbench none
if [ -n "$pos_slow_from" ]; then
  "${PSQL[@]}" -c "ALTER SYSTEM RESET log_min_duration_statement" -c "SELECT pg_reload_conf()" >/dev/null
  tail -c +"$pos_slow_from" "$PG_LOG" | /usr/bin/python3 bench/slow_statements.py "$POS_SLOW_MS" |
    tee -a "$OUT/table.txt"
fi
# Beside it, pgbench's replay of the closed loop's traced sale at the same
# rate and client count, for as long (latency from each transaction's
# scheduled start).
if [ -n "${FIG[pos_open.p99]:-}" ] && [ -f "$OUT/pos_checkout.pgbench.sql" ]; then
  "${PSQL[@]}" -c CHECKPOINT >/dev/null
  read -r _ pos_pp50 pos_pp99 _ < <(DURATION=$POS_OPEN_SECONDS run_pgbench pos_checkout "$POS_OPEN_TILLS" "$POS_OPEN_RATE")
  echo "    pgbench's replay of the same sale at $POS_OPEN_RATE/s on $POS_OPEN_TILLS clients: p50 $pos_pp50 ms, p99 $pos_pp99 ms (load $(loadavg))" |
    tee -a "$OUT/table.txt"
fi
# The floor under the till's tail: the disk's own flushes (a COMMIT's WAL
# flush, without PostgreSQL) at the sales' pace, on the database's disk, for
# as long as the run. Every flush stall over 25 ms is a sale or more over it.
if [ -n "${FIG[pos_open.p99]:-}" ]; then
  echo "    this disk alone: $(/usr/bin/python3 bench/disk_flush.py "$(dirname "$PG_LOG")" "$POS_OPEN_RATE" "$POS_OPEN_SECONDS") (load $(loadavg))" |
    tee -a "$OUT/table.txt"
fi
