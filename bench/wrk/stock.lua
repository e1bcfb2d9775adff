-- GET /api/v1/inventory/stock?page=N as the administrator: all outlet
-- warehouses, 20 lines a page, N uniform in 1..50.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
init = bench_init
done = bench_done
local headers = {["Authorization"] = "Bearer " .. os.getenv("ADMIN_TOKEN")}
request = function()
  return wrk.format("GET", "/api/v1/inventory/stock?page=" .. math.random(1, 50), headers)
end
