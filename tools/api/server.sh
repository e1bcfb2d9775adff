# Sourced by tools/api/check.sh: the real server binary on a database of its
# own on the test services, with an administrator to sign in as. Needs
# SERVER_BIN, TEST_DATABASE_URL and TEST_REDIS_URL; sets BASE, ADMIN_EMAIL,
# ADMIN_PASSWORD and API_SERVER_PID; stop_api_server drops it all again.

API_SERVER_PID=""
API_DB=""

stop_api_server() {
  if [ -n "$API_SERVER_PID" ]; then
    kill -TERM "$API_SERVER_PID" 2>/dev/null || true
    wait "$API_SERVER_PID" 2>/dev/null || true
    API_SERVER_PID=""
  fi
  if [ -n "$API_DB" ]; then
    psql "$TEST_DATABASE_URL" -qc "DROP DATABASE IF EXISTS $API_DB WITH (FORCE)" >/dev/null 2>&1 || true
    API_DB=""
  fi
}

# start_api_server WORKDIR: waits until /health answers.
start_api_server() {
  local dir=$1 port url
  API_DB="api_check_$$"
  PGOPTIONS=--client-min-messages=warning psql "$TEST_DATABASE_URL" -qc "DROP DATABASE IF EXISTS $API_DB WITH (FORCE)" >/dev/null
  psql "$TEST_DATABASE_URL" -qc "CREATE DATABASE $API_DB" >/dev/null
  url=$(sed -E "s#/[^/?]+(\?|$)#/$API_DB\1#" <<<"$TEST_DATABASE_URL")
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  BASE="http://127.0.0.1:$port"
  mkdir -p "$dir/uploads"
  env -i PATH="$PATH" DATABASE_URL="$url" REDIS_URL="$TEST_REDIS_URL" APP_PORT="$port" \
    UPLOAD_DIR="$dir/uploads" OPENAPI_PATH="$ROOT/docs/openapi.yaml" LOG_LEVEL=warn \
    RATE_LIMIT_GENERIC_PER_MINUTE=1000000 RATE_LIMIT_LOGIN_PER_MINUTE=1000000 \
    "$SERVER_BIN" >>"$dir/server.log" 2>&1 &
  API_SERVER_PID=$!
  for _ in $(seq 1 600); do
    curl -fsS "$BASE/health" >/dev/null 2>&1 && break
    if ! kill -0 "$API_SERVER_PID" 2>/dev/null; then
      tail -20 "$dir/server.log" >&2
      echo "api: the server did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  ADMIN_EMAIL="api-check@example.test"
  ADMIN_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  local hash
  hash=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$ADMIN_PASSWORD")
  psql "$url" -q -v ON_ERROR_STOP=1 -v email="$ADMIN_EMAIL" -v hash="$hash" >/dev/null <<'SQL'
INSERT INTO users (name, email, email_verified_at, password, role, is_active)
VALUES ('API check', :'email', now(), :'hash', 'admin', true);
SQL
}
