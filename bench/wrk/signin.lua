-- POST /api/v1/auth/login cycling through the 50 seeded staff accounts.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
done = bench_done
local password = os.getenv("BENCH_PASSWORD")
local n = 0
init = function()
  bench_init()
  n = (tid or 0) * 7
end
request = function()
  n = n + 1
  local body = string.format('{"email":"bench-user-%02d@bench.example.com","password":"%s"}',
                             n % 50 + 1, password)
  return wrk.format("POST", "/api/v1/auth/login", {["Content-Type"] = "application/json"}, body)
end
