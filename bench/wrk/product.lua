-- GET /api/v1/products/{id}: one product, uniformly over the seeded range.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
init = bench_init
done = bench_done
local lo = tonumber(os.getenv("BENCH_PRODUCT_MIN"))
local hi = tonumber(os.getenv("BENCH_PRODUCT_MAX"))
request = function()
  return wrk.format("GET", "/api/v1/products/" .. math.random(lo, hi))
end
