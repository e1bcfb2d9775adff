# The scenarios of `make bench`, sourced by bench/run.sh (which defines
# run_scenario, the tokens, the seeded id ranges and INVENTORY).
#
# run_scenario NAME TITLE CONCURRENCY wrk|rate:R LOAD... --trace REQUEST... --pgbench OPTIONS...
#   LOAD      wrk: the Lua script in bench/wrk; rate:R: loadgen request options at R/s
#   REQUEST   loadgen options of one representative request, traced in PostgreSQL's log
#   OPTIONS   trace2pgbench --set/--map options for the baseline, or "none"
# More scenarios can be dropped into bench/scenarios.d/*.sh in the same form.

TRACE_PRODUCT=$((PRODUCT_MIN + 776))

# The one-row reads' ratios are medians of three interleaved pairs each way
# (BENCH_READ_PAIRS): one sample a side swung by a tenth between runs on a
# quiet machine, more than the aims' margins.
READ_PAIRS=${BENCH_READ_PAIRS:-3}

run_scenario health "GET /health" 64 wrk health.lua \
  --trace --path /health \
  --pgbench none

run_scenario signin "POST /auth/login (bcrypt)" 16 wrk signin.lua \
  --trace --method POST --path /api/v1/auth/login --header 'Content-Type: application/json' \
  --body "{\"email\":\"bench-user-07@bench.example.com\",\"password\":\"$PASSWORD\"}" \
  --pgbench --map '[0-9a-f]{64}=>(md5(random()::text) || md5(random()::text))'

SCENARIO_PAIRS=$READ_PAIRS run_scenario me "GET /auth/me" 32 wrk me.lua \
  --trace --path /api/v1/auth/me --header "Authorization: Bearer $BENCH_TOKEN" \
  --pgbench

run_scenario products "GET /products?page=N (20 rows)" 32 wrk products.lua \
  --trace --path '/api/v1/products?page=3' \
  --pgbench --set 'off 20 * random(0, 49)' --map '40=>:off'

SCENARIO_PAIRS=$READ_PAIRS run_scenario product "GET /products/{id}" 32 wrk product.lua \
  --trace --path "/api/v1/products/$TRACE_PRODUCT" \
  --pgbench --set "pid random($PRODUCT_MIN, $PRODUCT_MAX)" --map "$TRACE_PRODUCT=>:pid"

SCENARIO_PAIRS=$READ_PAIRS run_scenario product64 "GET /products/{id}" 64 wrk product.lua \
  --trace --path "/api/v1/products/$TRACE_PRODUCT" \
  --pgbench --set "pid random($PRODUCT_MIN, $PRODUCT_MAX)" --map "$TRACE_PRODUCT=>:pid"

# An authenticated one-row read: every statement of the identity check, the
# touch of last_used_at, the store scope and the row. pgbench replays the
# traced statements of one request (one token); the many-token run spreads
# the same load over twenty tokens of twenty store managers.
export BENCH_TOKENS=$MANAGER_TOKEN
SCENARIO_PAIRS=$READ_PAIRS run_scenario whauth "GET /warehouses/{id} (manager)" 32 wrk warehouse.lua \
  --trace --path "/api/v1/warehouses/$WAREHOUSE_MIN" --header "Authorization: Bearer $MANAGER_TOKEN" \
  --pgbench
export BENCH_TOKENS=$MANAGER_TOKENS_CSV
SCENARIO_PAIRS=$READ_PAIRS run_scenario whauth_many "GET /warehouses/{id} (20 tokens)" 32 wrk warehouse.lua \
  --trace --path "/api/v1/warehouses/$WAREHOUSE_MIN" --header "Authorization: Bearer $MANAGER_TOKEN" \
  --pgbench

if [ "$INVENTORY" = yes ]; then
  . bench/scenarios_inventory.sh
else
  echo "(stock list, stock-in distinct and stock-in hot skipped: the inventory routes are not mounted in cmd/server/routes.cpp yet)"
fi

for extra in bench/scenarios.d/*.sh; do
  if [ -e "$extra" ]; then . "$extra"; fi
done
