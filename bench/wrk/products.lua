-- GET /api/v1/products?page=N: a list page of 20, N uniform in 1..50.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
init = bench_init
done = bench_done
request = function()
  return wrk.format("GET", "/api/v1/products?page=" .. math.random(1, 50))
end
