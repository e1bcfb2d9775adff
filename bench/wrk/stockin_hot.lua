-- POST /api/v1/inventory/stock-in, every request on the same product and
-- warehouse, each with an idempotency key of its own.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
done = bench_done
local body = string.format('{"product_id":%s,"warehouse_id":%s,"quantity":1}',
                           os.getenv("BENCH_HOT_PRODUCT"), os.getenv("BENCH_STOCK_WAREHOUSE"))
local token = os.getenv("ADMIN_TOKEN")
local run = tostring(os.time())
local n = 0
init = function()
  bench_init()
end
request = function()
  n = n + 1
  local headers = {
    ["Authorization"] = "Bearer " .. token,
    ["Content-Type"] = "application/json",
    ["Idempotency-Key"] = string.format("bh-%s-%d-%d", run, tid or 0, n),
  }
  return wrk.format("POST", "/api/v1/inventory/stock-in", headers, body)
end
