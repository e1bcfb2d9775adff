# The server and the bench services as the bench scripts use them; sourced
# after ROOT, SERVER_BIN, OUT, BENCH_NAME (the prefix of the messages) and
# BENCH_KEEP (1 leaves the bench services running) are set. SERVER_ENV may
# hold further VAR=value settings for the server. pgbench_block needs RUN_DB
# (the measured database) and DRIVER (bench/ledger_driver.py). BENCH_PROFILE
# (bench) names the services profile (volume for bench/volume.sh).

# The server is BENCH_SERVER_BIN, else that of BUILD_DIR (build; relative to ROOT).
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SERVER_BIN=${SERVER_BIN:-${BENCH_SERVER_BIN:-"$BUILD_DIR/cmd/server/erp_server"}}
export ERP_BENCH_PG_PORT=${ERP_BENCH_PG_PORT:-55469}
export ERP_BENCH_REDIS_PORT=${ERP_BENCH_REDIS_PORT:-56429}
BENCH_PROFILE=${BENCH_PROFILE:-bench}

[ -x "$SERVER_BIN" ] || { echo "$BENCH_NAME: $SERVER_BIN not built (run make build)" >&2; exit 1; }
for tool in pgbench psql curl; do
  command -v "$tool" >/dev/null || { echo "$BENCH_NAME: $tool missing (run scripts/deps.sh)" >&2; exit 1; }
done

# shellcheck source=bench/server_lib.sh
source bench/server_lib.sh
cleanup() {
  stop_server
  if [ "${BENCH_KEEP:-0}" != 1 ]; then bash scripts/services.sh stop "$BENCH_PROFILE" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash scripts/services.sh start "$BENCH_PROFILE" >/dev/null
eval "$(bash scripts/services.sh env "$BENCH_PROFILE")"
mkdir -p "$OUT"
rm -f "$OUT"/*
if [ "$BENCH_PROFILE" = volume ]; then
  PG_PORT=${ERP_VOLUME_PG_PORT:-55479}
  REDIS_PORT=${ERP_VOLUME_REDIS_PORT:-56439}
  PG_LOG="$ROOT/.data/bench/volume/pg/postgres.log"
else
  PG_PORT=$ERP_BENCH_PG_PORT
  REDIS_PORT=$ERP_BENCH_REDIS_PORT
  PG_LOG="$ROOT/.data/bench/pg/postgres.log"
fi
ADMIN_PSQL=(psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres)
db_url() { echo "postgres://postgres@127.0.0.1:$PG_PORT/$1?sslmode=disable"; }

# Starts the server on a database, with a pool of POOL connections when given;
# sets BASE.
start_server() { # database [pool]
  local url
  url=$(db_url "$1")
  [ -z "${2:-}" ] || url="$url&pool_max_conns=$2"
  start_server_at "$url" "$OUT/server.log" "$BENCH_NAME"
}

# The password hash the seeds give their users until a run sets its own.
UNUSABLE_HASH='$2b$04$unusableunusableunusabuOVp2FznXfjkPJI9hM2L7VTXj.J2n.Dq'

# Whether TEMPLATE is to be loaded: when missing it is created and migrated by
# the server (WHAT, if given, goes into the message), and the caller loads it;
# an existing one is reused.
new_template() { # template [what]
  local t0
  if [ "$("${ADMIN_PSQL[@]}" -tAc "SELECT 1 FROM pg_database WHERE datname = '$1'")" = 1 ]; then
    echo "$BENCH_NAME: reusing $1"
    return 1
  fi
  echo "$BENCH_NAME: building $1${2:+ ($2)}"
  "${ADMIN_PSQL[@]}" -c "CREATE DATABASE \"$1\""
  t0=$(date +%s)
  start_server "$1" # migrates
  stop_server
  echo "$BENCH_NAME: migrated in $(($(date +%s) - t0)) s"
}

# RUN_DB as a fresh copy of TEMPLATE; sets RUN_PSQL.
clone_run() { # template
  "${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS $RUN_DB" \
    -c "CREATE DATABASE $RUN_DB TEMPLATE \"$1\" STRATEGY FILE_COPY"
  RUN_PSQL=(psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$RUN_DB")")
}

# A new PASSWORD (HASH) for the users of the emails on RUN_DB.
new_password() { # email...
  PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$PASSWORD")
  set_password "$@"
}

# Gives the users of the emails on RUN_DB the current HASH again (a new clone).
set_password() { # email...
  local email
  for email in "$@"; do
    echo "UPDATE users SET password = :'hash' WHERE email = :'email'" |
      "${RUN_PSQL[@]}" -v hash="$HASH" -v email="$email" >/dev/null
  done
}

# The statements of one request as a pgbench script ($OUT/NAME.sql); prints
# their count. RUN_PSQL must reach the measured database; the answer goes to
# ANSWER (default none); further arguments go to curl (a method, a body).
trace_request() { # name path [answer [curl args...]]
  local name=$1 path=$2 answer=${3:-/dev/null}
  shift 2; [ $# -gt 0 ] && shift
  "${ADMIN_PSQL[@]}" -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
  sleep 0.3
  "${RUN_PSQL[@]}" -c "SELECT 'bench-trace-begin:$name'" >/dev/null
  curl -fsS -o "$answer" -H "Authorization: Bearer $TOKEN" "$@" "$BASE$path"
  sleep 0.3
  "${RUN_PSQL[@]}" -c "SELECT 'bench-trace-end:$name'" >/dev/null
  "${ADMIN_PSQL[@]}" -c "ALTER SYSTEM RESET log_statement" -c "SELECT pg_reload_conf()" >/dev/null
  /usr/bin/python3 bench/trace2pgbench.py "$PG_LOG" "$name" "$OUT/$name.sql"
}

# COUNT transactions of the traced SQL of NAME ($OUT/NAME.sql) on RUN_DB by
# each of CLIENTS (1) clients; the latencies of all but the first WARM (1) are
# appended to OUT.
pgbench_block() { # name count out [clients [warm]]
  local name=$1 count=$2 out=$3 clients=${4:-1} warm=${5:-1} args=()
  while IFS= read -r -d '' kv; do args+=(-D "$kv"); done <"$OUT/$name.sql.defines"
  rm -f "$OUT"/pgbench_log.*
  (cd "$OUT" && pgbench -n -M extended -c "$clients" -j "$clients" -t "$count" -l \
    --log-prefix=pgbench_log "${args[@]}" -f "$OUT/$name.sql" -h 127.0.0.1 -p "$PG_PORT" \
    -U postgres "$RUN_DB" \
    >>"$OUT/$name.pgbench.out" 2>&1)
  "${DRIVER[@]}" pgbench-log "$warm" "$out" "$OUT"/pgbench_log.*
  rm -f "$OUT"/pgbench_log.*
}

# RUN_DB as a fresh copy of TEMPLATE, which is built first when missing
# (migrated by the server, then loaded by SEED with hash and admin_email set
# beside the further psql arguments); EMAIL gets a new password (PASSWORD).
# Sets RUN_PSQL.
bench_database() { # template seed email [psql args...]
  local template=$1 seed=$2 email=$3 t0
  shift 3
  if new_template "$template"; then
    t0=$(date +%s)
    psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$template")" "$@" -v admin_email="$email" \
      -v hash="$UNUSABLE_HASH" -f "$seed"
    echo "$BENCH_NAME: loaded in $(($(date +%s) - t0)) s"
  fi
  clone_run "$template"
  new_password "$email"
}

# TOKEN of EMAIL (with PASSWORD) on the server at BASE.
bench_login() { # email
  TOKEN=$(curl -fsS -X POST "$BASE/api/v1/auth/login" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"$PASSWORD\"}" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])')
}

# NAME's request (GET PATH with TOKEN) beside its traced SQL ($OUT/NAME.sql):
# WARM unmeasured runs of both, then ROUNDS alternating blocks of RUNS / ROUNDS
# measured runs each, so that both meet the same load on a shared machine.
# The latencies go to $OUT/NAME.server.ms and $OUT/NAME.sql.ms; prints
# "p50 p95 sql_p50 sql_p95 status bytes" (status and size of the last answer).
measure_alternating() { # name path warm runs rounds
  local name=$1 path=$2 warm=$3 runs=$4 rounds=$5 round status size m p bm bp
  local per=$((runs / rounds))
  : >"$OUT/$name.server.ms"
  : >"$OUT/$name.sql.ms"
  "${DRIVER[@]}" time "$BASE" "$path" "$TOKEN" "$warm" 0 /dev/null >/dev/null
  pgbench_block "$name" "$warm" /dev/null
  for round in $(seq 1 "$rounds"); do
    read -r status size < <("${DRIVER[@]}" time "$BASE" "$path" "$TOKEN" 1 "$per" "$OUT/$name.server.ms")
    pgbench_block "$name" $((per + 1)) "$OUT/$name.sql.ms"
  done
  read -r m p < <("${DRIVER[@]}" stats "$OUT/$name.server.ms")
  read -r bm bp < <("${DRIVER[@]}" stats "$OUT/$name.sql.ms")
  echo "$m $p $bm $bp $status $size"
}
