-- GET /api/v1/warehouses/{id} as store managers: BENCH_TOKENS holds one or
-- more tokens separated by commas; each request takes one at random.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
init = bench_init
done = bench_done
local lo = tonumber(os.getenv("BENCH_WAREHOUSE_MIN"))
local hi = tonumber(os.getenv("BENCH_WAREHOUSE_MAX"))
local tokens = {}
for t in string.gmatch(os.getenv("BENCH_TOKENS"), "[^,]+") do
  table.insert(tokens, "Bearer " .. t)
end
request = function()
  return wrk.format("GET", "/api/v1/warehouses/" .. math.random(lo, hi),
    {["Authorization"] = tokens[math.random(1, #tokens)]})
end
