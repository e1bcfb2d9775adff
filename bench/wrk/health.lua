-- GET /health: answered on the I/O thread, no database.
dofile(os.getenv("BENCH_DIR") .. "/wrk/report.lua")
setup = bench_setup
init = bench_init
done = bench_done
request = function() return wrk.format("GET", "/health") end
