#!/usr/bin/env bash
# Throw-away local PostgreSQL 15 and Redis for development and tests.
#
#   scripts/services.sh start dev|test|bench|fault|volume   start (idempotent) and wait until both answer
#   scripts/services.sh stop  dev|test|bench|fault|volume   stop (idempotent)
#   scripts/services.sh env   dev|test|bench|fault|volume   print the export lines for the URLs
#   scripts/services.sh restart-pg PROFILE         restart PostgreSQL (fast mode), data kept
#   scripts/services.sh start-replica test|volume  a fresh streaming standby of the running
#                                                  cluster (test starts one with `start`);
#                                                  `stop` stops it too
#   scripts/services.sh start-engine dev|fault     start the stand-in rendering engine
#                                                  (scripts/render-engine) and wait for its
#                                                  health check; `stop` stops it too
#
# dev keeps its data under .data/dev between runs (ports ERP_DEV_PG_PORT and
# ERP_DEV_REDIS_PORT, 54329 and 63799); test wipes .data/test/pg at
# every start and runs PostgreSQL without durability, which is what tests want.
# bench (make bench) and fault (make fault) have ports of their own
# (ERP_BENCH_*_PORT and ERP_FAULT_*_PORT move them), wipe their
# data at every start and keep PostgreSQL durable (fsync on), because what they
# measure or prove depends on it. volume (make bench-volume; ERP_VOLUME_*_PORT)
# is durable too but keeps its cluster under .data/bench/volume between runs:
# its seeded template database takes long to build.
# All listen on 127.0.0.1 only, with trust authentication on loopback. The
# rendering engine of dev listens on 5489 (DEV_RENDER_PORT), the server's default
# engine URL; that of fault on ERP_FAULT_RENDER_PORT (57459).
# test also starts a streaming hot standby of its cluster (pg_basebackup -R) on
# ERP_TEST_REPLICA_PORT (55438), under .data/test/replica, for the reports' lane;
# volume has one on request (ERP_VOLUME_REPLICA_PORT, 55478), for the bench of
# the tills under reports.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  echo "usage: $0 start|stop|env|restart-pg dev|test|bench|fault|volume; start-engine dev|fault;" \
    "start-replica test|volume" >&2
  exit 2
}

[ $# -eq 2 ] || usage
ACTION="$1"
PROFILE="$2"

case "$PROFILE" in
  dev)
    # Overridable like the others, so a second checkout can serve beside this one.
    PG_PORT=${ERP_DEV_PG_PORT:-54329}
    REDIS_PORT=${ERP_DEV_REDIS_PORT:-63799}
    RENDER_PORT=${DEV_RENDER_PORT:-5489}
    ;;
  test)
    # Overridable so a second checkout can test beside a running one.
    PG_PORT=${ERP_TEST_PG_PORT:-55439}
    REDIS_PORT=${ERP_TEST_REDIS_PORT:-56399}
    REPLICA_PORT=${ERP_TEST_REPLICA_PORT:-55438}
    ;;
  bench)
    PG_PORT=${ERP_BENCH_PG_PORT:-55449}
    REDIS_PORT=${ERP_BENCH_REDIS_PORT:-56409}
    ;;
  fault)
    PG_PORT=${ERP_FAULT_PG_PORT:-55459}
    REDIS_PORT=${ERP_FAULT_REDIS_PORT:-56419}
    RENDER_PORT=${ERP_FAULT_RENDER_PORT:-57459}
    ;;
  volume)
    PG_PORT=${ERP_VOLUME_PG_PORT:-55479}
    REDIS_PORT=${ERP_VOLUME_REDIS_PORT:-56439}
    REPLICA_PORT=${ERP_VOLUME_REPLICA_PORT:-55478}
    ;;
  *) usage ;;
esac

DATA_DIR="$ROOT/.data/$PROFILE"
[ "$PROFILE" != volume ] || DATA_DIR="$ROOT/.data/bench/volume"
PG_DIR="$DATA_DIR/pg"          # owned by postgres: cluster, socket and log
PG_DATA="$PG_DIR/data"
PG_RUN="$PG_DIR/run"
PG_LOG="$PG_DIR/postgres.log"
REDIS_DIR="$DATA_DIR/redis"
REDIS_PID="$REDIS_DIR/redis.pid"
REDIS_LOG="$REDIS_DIR/redis.log"
RENDER_DIR="$DATA_DIR/render"
RENDER_PID="$RENDER_DIR/engine.pid"
RENDER_LOG="$RENDER_DIR/engine.log"

print_env() {
  if [ "$PROFILE" != test ]; then
    echo "export DATABASE_URL='postgres://postgres@127.0.0.1:$PG_PORT/erp?sslmode=disable'"
    echo "export REDIS_URL='redis://127.0.0.1:$REDIS_PORT/0'"
    if [ "$PROFILE" = volume ]; then
      echo "export REPLICA_DATABASE_URL='postgres://postgres@127.0.0.1:$REPLICA_PORT/erp?sslmode=disable'"
    fi
    if [ -n "${RENDER_PORT:-}" ]; then
      echo "export QUIRELEAF_URL='http://127.0.0.1:$RENDER_PORT'"
    fi
  else
    echo "export TEST_DATABASE_URL='postgres://postgres@127.0.0.1:$PG_PORT/postgres?sslmode=disable'"
    echo "export TEST_REDIS_URL='redis://127.0.0.1:$REDIS_PORT/0'"
    echo "export TEST_REPLICA_DATABASE_URL='postgres://postgres@127.0.0.1:$REPLICA_PORT/postgres?sslmode=disable'"
  fi
}

if [ "$ACTION" = env ]; then
  print_env
  exit 0
fi

# --- PostgreSQL -------------------------------------------------------------

pg_bindir() {
  local dir=""
  if command -v pg_config >/dev/null 2>&1; then dir="$(pg_config --bindir 2>/dev/null || true)"; fi
  if [ -z "$dir" ] || [ ! -x "$dir/initdb" ]; then dir=/usr/lib/postgresql/15/bin; fi
  if [ ! -x "$dir/initdb" ]; then
    echo "services: PostgreSQL 15 server binaries not found (run scripts/deps.sh)" >&2
    exit 1
  fi
  echo "$dir"
}
PG_BIN="$(pg_bindir)"

# PostgreSQL refuses to run as root: run its tools as the postgres user then.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_running() {
  [ -f "$PG_DATA/PG_VERSION" ] && as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" status >/dev/null 2>&1
}

pg_answers() {
  "$PG_BIN/pg_isready" -q -t 2 -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres >/dev/null 2>&1
}

pg_fail() {
  echo "services: $1" >&2
  if [ -f "$PG_LOG" ]; then
    echo "--- tail of $PG_LOG" >&2
    tail -n 30 "$PG_LOG" >&2 || true
  fi
  exit 1
}

# Settings rewritten at every start so that moving the checkout keeps working.
write_pg_settings() {
  local conf="$PG_DATA/erp_services.conf"
  {
    echo "# written by scripts/services.sh at every start"
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $PG_PORT"
    echo "unix_socket_directories = '$PG_RUN'"
    # Each session's application_name on its lines: the server names a
    # session serving a request after the request's trace.
    echo "log_line_prefix = '%m [%p] %qapp=%a '"
    if [ "$PROFILE" = test ]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
      echo "max_connections = 300"
    elif [ "$PROFILE" = bench ] || [ "$PROFILE" = fault ]; then
      # Durable (the defaults: fsync, synchronous_commit, full_page_writes on);
      # room for the server's pool plus pgbench's clients.
      echo "max_connections = 300"
      echo "shared_buffers = 256MB"
    elif [ "$PROFILE" = volume ]; then
      # Durable as bench; fewer checkpoints while the dataset is seeded.
      echo "max_connections = 300"
      echo "shared_buffers = 512MB"
      echo "max_wal_size = 2GB"
      echo "checkpoint_timeout = 15min"
      echo "maintenance_work_mem = 512MB"
    else
      # make run's server and three more processes at the default pool (25
      # and a listening connection each: 104), with room for psql.
      echo "max_connections = 150"
    fi
  } | as_pg tee "$conf" >/dev/null
}

pg_start() {
  if pg_running; then
    return 0
  fi
  if pg_answers; then
    pg_fail "port $PG_PORT already answers but it is not the cluster in $PG_DATA"
  fi
  if [ "$PROFILE" != dev ] && [ "$PROFILE" != volume ]; then
    rm -rf -- "$PG_DIR"
  fi
  mkdir -p "$PG_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$PG_DIR"
    chmod 700 "$PG_DIR"
    if ! runuser -u postgres -- test -x "$PG_DIR"; then
      pg_fail "user postgres cannot reach $PG_DIR (a parent folder is not searchable)"
    fi
  fi
  as_pg mkdir -p "$PG_RUN"
  if [ ! -f "$PG_DATA/PG_VERSION" ]; then
    as_pg rm -rf "$PG_DATA"
    if ! as_pg "$PG_BIN/initdb" -D "$PG_DATA" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$PG_DIR/initdb.log" 2>&1; then
      cat "$PG_DIR/initdb.log" >&2
      pg_fail "initdb failed"
    fi
    echo "include_if_exists = 'erp_services.conf'" | as_pg tee -a "$PG_DATA/postgresql.conf" >/dev/null
  fi
  write_pg_settings
  if ! as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -l "$PG_LOG" -w -t 30 start >/dev/null 2>&1; then
    pg_fail "PostgreSQL did not start on 127.0.0.1:$PG_PORT"
  fi
}

pg_wait() {
  for _ in $(seq 1 100); do
    if pg_answers; then return 0; fi
    sleep 0.1
  done
  pg_fail "PostgreSQL does not answer on 127.0.0.1:$PG_PORT"
}

pg_create_dev_db() {
  local psql=("$PG_BIN/psql" -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1)
  if [ "$("${psql[@]}" -tAc "SELECT 1 FROM pg_database WHERE datname = 'erp'")" != 1 ]; then
    "${psql[@]}" -c "CREATE DATABASE erp" >/dev/null
  fi
}

pg_stop() {
  if pg_running; then
    as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -m fast -w -t 30 stop >/dev/null
  fi
}

# --- The test cluster's streaming standby -------------------------------------

REPLICA_DIR="$DATA_DIR/replica"
REPLICA_DATA="$REPLICA_DIR/data"
REPLICA_LOG="$REPLICA_DIR/postgres.log"

replica_running() {
  [ -f "$REPLICA_DATA/PG_VERSION" ] && as_pg "$PG_BIN/pg_ctl" -D "$REPLICA_DATA" status >/dev/null 2>&1
}

# A base backup of the primary, streaming from it. The test cluster's is a few
# MB, replayed within milliseconds and cheap enough to make at every start;
# the volume cluster's is its whole dataset, made on request. Without fsync: it
# shares this machine's disk with the primary, where a standby of its own
# machine would not.
replica_start() {
  [ -n "${REPLICA_PORT:-}" ] || return 0
  if replica_running; then return 0; fi
  if "$PG_BIN/pg_isready" -q -t 2 -h 127.0.0.1 -p "$REPLICA_PORT" >/dev/null 2>&1; then
    pg_fail "port $REPLICA_PORT already answers but it is not the standby in $REPLICA_DATA"
  fi
  rm -rf -- "$REPLICA_DIR"
  mkdir -p "$REPLICA_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$REPLICA_DIR"
    chmod 700 "$REPLICA_DIR"
  fi
  as_pg mkdir -p "$REPLICA_DIR/run"
  # A replication slot keeps the primary's WAL until the standby has it: the
  # test suites' database clones write gigabytes of WAL within a minute, and a
  # standby without a slot falls behind for good ("requested WAL segment has
  # already been removed"). A standby made again takes a new slot.
  "$PG_BIN/psql" -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1 -c \
    "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = 'erp_standby'" \
    >/dev/null || pg_fail "could not drop the standby's old replication slot"
  if ! as_pg "$PG_BIN/pg_basebackup" -h 127.0.0.1 -p "$PG_PORT" -U postgres -D "$REPLICA_DATA" \
      -R -C -S erp_standby -X stream -c fast --no-sync >"$DATA_DIR/replica-basebackup.log" 2>&1; then
    cat "$DATA_DIR/replica-basebackup.log" >&2
    pg_fail "pg_basebackup of the test cluster failed"
  fi
  {
    echo "# written by scripts/services.sh: the standby's own place"
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $REPLICA_PORT"
    echo "unix_socket_directories = '$REPLICA_DIR/run'"
    echo "fsync = off"
    echo "max_connections = 300"
    echo "hot_standby = on"
    # The primary keeps the rows a long report on the standby still reads,
    # rather than replay cancelling it.
    echo "hot_standby_feedback = on"
    [ "$PROFILE" != volume ] || echo "shared_buffers = 512MB"
  } | as_pg tee "$REPLICA_DATA/erp_services.conf" >/dev/null
  # The test standby is not waited for: only its own tests need it, and they wait.
  local wait=-w
  [ "$PROFILE" != test ] || wait=-W
  if ! as_pg "$PG_BIN/pg_ctl" -D "$REPLICA_DATA" -l "$REPLICA_LOG" "$wait" -t 600 start >/dev/null 2>&1; then
    tail -n 30 "$REPLICA_LOG" >&2 || true
    pg_fail "the standby did not start on 127.0.0.1:$REPLICA_PORT"
  fi
}

replica_stop() {
  [ -n "${REPLICA_PORT:-}" ] || return 0
  if replica_running; then
    as_pg "$PG_BIN/pg_ctl" -D "$REPLICA_DATA" -m fast -w -t 30 stop >/dev/null
  fi
}

# --- Redis ------------------------------------------------------------------

redis_answers() {
  [ "$(timeout 2 redis-cli -h 127.0.0.1 -p "$REDIS_PORT" ping 2>/dev/null || true)" = PONG ]
}

# Only the process named in our pid file is ours to stop.
redis_pid() {
  local pid
  [ -f "$REDIS_PID" ] || return 1
  pid="$(cat "$REDIS_PID" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/comm" ] && grep -q '^redis-server' "/proc/$pid/comm" || return 1
  echo "$pid"
}

redis_fail() {
  echo "services: $1" >&2
  if [ -f "$REDIS_LOG" ]; then
    echo "--- tail of $REDIS_LOG" >&2
    tail -n 30 "$REDIS_LOG" >&2 || true
  fi
  exit 1
}

redis_start() {
  if redis_answers; then
    if ! redis_pid >/dev/null; then
      redis_fail "port $REDIS_PORT already answers but it is not the server started from $REDIS_DIR"
    fi
    return 0
  fi
  mkdir -p "$REDIS_DIR"
  # Started in the background rather than daemonized so that a server that dies at
  # once (port taken, bad option) is noticed without waiting for the time-out.
  # A session of its own: a Ctrl-C of `make run`, which started it, reaches its
  # terminal's foreground group, and redis-server acts on SIGINT (it shuts
  # down) even where its parent ignored it; nohup keeps SIGHUP away too.
  nohup setsid redis-server --port "$REDIS_PORT" --bind 127.0.0.1 --daemonize no \
    --pidfile "$REDIS_PID" --logfile "$REDIS_LOG" --dir "$REDIS_DIR" \
    --save "" --appendonly no </dev/null >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then redis_fail "redis-server exited during start-up"; fi
    if redis_answers; then return 0; fi
    sleep 0.05
  done
  redis_fail "Redis does not answer on 127.0.0.1:$REDIS_PORT"
}

redis_stop() {
  local pid
  pid="$(redis_pid)" || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$REDIS_PID"
      return 0
    fi
    sleep 0.05
  done
  echo "services: redis-server (pid $pid) did not stop" >&2
  exit 1
}

# --- Rendering engine (the stand-in of scripts/render-engine) -------------------

render_answers() {
  curl -fsS -m 2 "http://127.0.0.1:$RENDER_PORT/health" >/dev/null 2>&1
}

# Only the node process named in our pid file, running our script, is ours.
render_pid() {
  local pid
  [ -f "$RENDER_PID" ] || return 1
  pid="$(cat "$RENDER_PID" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" |
    grep -qF "$ROOT/scripts/render-engine/server.mjs" || return 1
  echo "$pid"
}

render_fail() {
  echo "services: $1" >&2
  if [ -f "$RENDER_LOG" ]; then
    echo "--- tail of $RENDER_LOG" >&2
    tail -n 30 "$RENDER_LOG" >&2 || true
  fi
  exit 1
}

render_start() {
  [ -n "${RENDER_PORT:-}" ] || usage
  if render_pid >/dev/null && render_answers; then return 0; fi
  if render_answers; then
    render_fail "port $RENDER_PORT already answers but it is not the engine started from $RENDER_DIR"
  fi
  command -v node >/dev/null 2>&1 || render_fail "node is missing (run scripts/deps.sh)"
  [ -f "$ROOT/scripts/render-engine/node_modules/pdfkit/package.json" ] ||
    render_fail "the rendering engine's npm packages are missing (run scripts/deps.sh)"
  mkdir -p "$RENDER_DIR"
  # Loopback only, and nothing of the caller's environment but PATH: the
  # engine needs no secret. A session of its own, as Redis's above.
  nohup setsid env -i PATH="$PATH" HOST=127.0.0.1 PORT="$RENDER_PORT" \
    node "$ROOT/scripts/render-engine/server.mjs" </dev/null >>"$RENDER_LOG" 2>&1 &
  local pid=$!
  echo "$pid" >"$RENDER_PID"
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then render_fail "the rendering engine exited during start-up"; fi
    if render_answers; then return 0; fi
    sleep 0.05
  done
  render_fail "the rendering engine does not answer on 127.0.0.1:$RENDER_PORT"
}

render_stop() {
  local pid
  pid="$(render_pid)" || { rm -f "$RENDER_PID"; return 0; }
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$RENDER_PID"
      return 0
    fi
    sleep 0.05
  done
  echo "services: the rendering engine (pid $pid) did not stop" >&2
  exit 1
}

case "$ACTION" in
  start-engine)
    render_start
    ;;
  start)
    pg_start
    pg_wait
    if [ "$PROFILE" != test ]; then pg_create_dev_db; fi
    if [ "$PROFILE" = test ]; then replica_start; fi
    redis_start
    ;;
  stop)
    if [ -n "${RENDER_PORT:-}" ]; then render_stop; fi
    redis_stop
    replica_stop
    pg_stop
    ;;
  start-replica)
    [ -n "${REPLICA_PORT:-}" ] || usage
    pg_running || pg_fail "PostgreSQL of $PROFILE is not running"
    replica_stop
    replica_start
    ;;
  restart-pg)
    # Sessions are cut and open transactions rolled back, as in a crash of
    # the connections; the data stays. Used by the fault tests.
    pg_running || pg_fail "PostgreSQL of $PROFILE is not running"
    as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -l "$PG_LOG" -m fast -w -t 30 restart >/dev/null
    pg_wait
    ;;
  *) usage ;;
esac
