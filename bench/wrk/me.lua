-- GET /api/v1/auth/me with one signed-in staff token.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
init = bench_init
done = bench_done
local token = os.getenv("BENCH_TOKEN")
request = function()
  return wrk.format("GET", "/api/v1/auth/me", {["Authorization"] = "Bearer " .. token})
end
