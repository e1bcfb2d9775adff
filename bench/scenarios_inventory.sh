# The stock scenarios of `make bench`, sourced by bench/scenarios.sh once the
# inventory routes are mounted (same form as the scenarios there).
#
#   stock             GET /inventory/stock over 10,000 products in the 5 outlet
#                     warehouses (all-outlets mode: count, page with the
#                     per-outlet breakdown, summary), a random page of 20
#   stockin_distinct  POST /inventory/stock-in at 500/s, each on a random
#                     product of one warehouse (distinct stock rows)
#   stockin_hot       POST /inventory/stock-in, every request on one product
#
# Every stock-in draws the day's movement counter, whose row stays locked to
# the commit, in the server and in pgbench alike. For pgbench each transaction
# gets its own idempotency key and movement number (the unique columns), and
# the distinct scenario its own product and that product's stock row.

STOCK_WAREHOUSE=$WAREHOUSE_MAX
STOCK_TRACE_PRODUCT=$((PRODUCT_MIN + 1234))
STOCK_HOT_PRODUCT=$((PRODUCT_MIN + 42))
STOCK_TRACE_ROW=$("${PSQL[@]}" -tAc "SELECT id FROM stocks WHERE product_id = $STOCK_TRACE_PRODUCT AND warehouse_id = $STOCK_WAREHOUSE")
export BENCH_STOCK_WAREHOUSE=$STOCK_WAREHOUSE BENCH_HOT_PRODUCT=$STOCK_HOT_PRODUCT

# The per-transaction idempotency key (prefix of the scenario) and movement
# number. pgbench reads ":name" even inside quotes, so no colon precedes a letter.
stock_key_maps() {
  STOCK_KEY_MAPS=(
    --set 'k random(1, 1000000000000)'
    --map "stock_in:$1-trace-0=>('stock_in:' || '$1-' || :k::text)"
    --map "$1-trace-0=>('$1-' || :k::text)"
    --map "SM-[0-9]{8}-[0-9]+=>('SM-PGB-' || :k::text)"
  )
}

# pgbench takes no empty -D value: the empty search goes in as a literal.
run_scenario stock "GET /inventory/stock (10k x 5)" 16 wrk stock.lua \
  --trace --path '/api/v1/inventory/stock?page=3' --header "Authorization: Bearer $ADMIN_TOKEN" \
  --pgbench --set 'off 20 * random(0, 49)' --map '40=>:off' --map "=>''"

if [ "$STOCK_TRACE_ROW" = "$STOCK_TRACE_PRODUCT" ]; then
  echo "(stock-in distinct skipped: its traced product id equals its stock row id)"
else
  stock_key_maps bk
  run_scenario stockin_distinct "POST /inventory/stock-in distinct" 32 rate:500 \
    --method POST --path /api/v1/inventory/stock-in \
    --header "Authorization: Bearer $ADMIN_TOKEN" --header 'Content-Type: application/json' \
    --header 'Idempotency-Key: bk-{run}-{seq}' \
    --body "{\"product_id\":{rand:$PRODUCT_MIN:$PRODUCT_MAX},\"warehouse_id\":$STOCK_WAREHOUSE,\"quantity\":1}" \
    --trace --method POST --path /api/v1/inventory/stock-in \
    --header "Authorization: Bearer $ADMIN_TOKEN" --header 'Content-Type: application/json' \
    --header 'Idempotency-Key: bk-{run}-{seq}' \
    --body "{\"product_id\":$STOCK_TRACE_PRODUCT,\"warehouse_id\":$STOCK_WAREHOUSE,\"quantity\":1}" \
    --pgbench --set "pid random($PRODUCT_MIN, $PRODUCT_MAX)" "${STOCK_KEY_MAPS[@]}" \
    --map "$STOCK_TRACE_ROW=>(SELECT id FROM stocks WHERE product_id = :pid AND warehouse_id = $STOCK_WAREHOUSE)" \
    --map "$STOCK_TRACE_PRODUCT=>:pid"
fi

stock_key_maps bh
run_scenario stockin_hot "POST /inventory/stock-in one product" 16 wrk stockin_hot.lua \
  --trace --method POST --path /api/v1/inventory/stock-in \
  --header "Authorization: Bearer $ADMIN_TOKEN" --header 'Content-Type: application/json' \
  --header 'Idempotency-Key: bh-{run}-{seq}' \
  --body "{\"product_id\":$STOCK_HOT_PRODUCT,\"warehouse_id\":$STOCK_WAREHOUSE,\"quantity\":1}" \
  --pgbench "${STOCK_KEY_MAPS[@]}"
