# Sourced by the volume benchmarks (directly, or through bench/bench_server.sh):
# the server under test on a database of the bench services, with the rate
# limits lifted. Needs ROOT and SERVER_BIN; SERVER_ENV may hold further
# VAR=value settings; start_server_at sets BASE and SERVER_PID.

SERVER_PID=""

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
}

# start_server_at DATABASE_URL LOG NAME: waits until /health answers.
start_server_at() {
  local port
  port=$(free_port)
  BASE="http://127.0.0.1:$port"
  env ${SERVER_ENV[@]+"${SERVER_ENV[@]}"} DATABASE_URL="$1" APP_PORT="$port" \
    UPLOAD_DIR="$ROOT/.data/bench/uploads" RATE_LIMIT_GENERIC_PER_MINUTE=1000000000 RATE_LIMIT_LOGIN_PER_MINUTE=1000000000 \
    "$SERVER_BIN" >>"$2" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 600); do
    curl -fsS "$BASE/health" >/dev/null 2>&1 && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$2" >&2
  echo "$3: the server did not start" >&2
  exit 1
}
