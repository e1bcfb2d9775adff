#!/usr/bin/env bash
# PostgreSQL and Redis that take over by themselves, on this machine's loopback,
# for the failover drill and for trying the set-up of the README.
#
#   scripts/ha.sh deps          install pg_auto_failover and redis-sentinel (idempotent)
#   scripts/ha.sh start         start (idempotent; creates what is missing) and wait
#                               until the formation has a primary and two standbys
#                               in sync and Sentinel knows the Redis master (at most
#                               ERP_HA_WAIT_SECONDS, 120 s: a node that rejoins after
#                               a failover may take longer on a loaded machine)
#   scripts/ha.sh stop          stop every process of it (data kept)
#   scripts/ha.sh wipe          stop, then remove its data
#   scripts/ha.sh env           print the export lines for the server (the URLs'
#                               connect_timeout is ERP_HA_CONNECT_TIMEOUT, 2 s)
#   scripts/ha.sh status        the formation's states, Redis' roles and Sentinel's master
#   scripts/ha.sh primary       the current primary as "NAME PORT" (nothing while none)
#   scripts/ha.sh pids NAME     the pids of a data node: its keeper, then its postmaster
#                               and the postmaster's children (NAME: node1..3)
#   scripts/ha.sh stop-node NAME | start-node NAME
#   scripts/ha.sh sync on|off   one synchronous standby of two (ANY 1), or none
#   scripts/ha.sh redis-master  the Redis master's port, as Sentinel says
#   scripts/ha.sh redis-pid master|replica   the pid of that redis-server
#   scripts/ha.sh redis-start   start whichever Redis or Sentinel process is not running
#
# PostgreSQL: pg_auto_failover (Debian postgresql-15-auto-failover and
# pg-auto-failover-cli): a monitor and three data nodes (node1..3), each run
# by its keeper (`pg_autoctl run`), as the postgres user. The formation keeps
# number_sync_standbys = 1 with both standbys in the replication quorum, so
# every commit waits for one of the two standbys (synchronous_standby_names
# 'ANY 1 (...)') and a promoted standby has every acknowledged commit. The
# monitor's health checks are tightened so a lost primary is replaced within
# seconds rather than the default half minute.
# Redis: a master, a replica and three Sentinels (quorum 2) watching the
# master named "erp".
# Ports: ERP_HA_PORT_BASE (55490) + 0 monitor, + 1..3 node1..3, + 4 Redis
# master, + 5 Redis replica, + 6..8 Sentinels. Data under .data/ha. All on
# 127.0.0.1 with trust authentication, as scripts/services.sh does: a
# throw-away set-up for one machine, never a production one (the README says
# what changes there).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BASE=${ERP_HA_PORT_BASE:-55490}
MONITOR_PORT=$BASE
NODES=(node1 node2 node3)
REDIS_MASTER_PORT=$((BASE + 4))
REDIS_REPLICA_PORT=$((BASE + 5))
SENTINEL_PORTS=($((BASE + 6)) $((BASE + 7)) $((BASE + 8)))
MASTER_NAME=${REDIS_MASTER_NAME:-erp}
HA_DIR="$ROOT/.data/ha"
PG_DIR="$HA_DIR/pg"          # owned by postgres: clusters, keepers' files, logs
REDIS_DIR="$HA_DIR/redis"
XDG="$PG_DIR/xdg"
DBNAME=erp

usage() {
  sed -n '4,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

node_port() { # name
  case "$1" in
    monitor) echo "$MONITOR_PORT" ;;
    node1) echo $((BASE + 1)) ;;
    node2) echo $((BASE + 2)) ;;
    node3) echo $((BASE + 3)) ;;
    *) echo "ha: no node $1" >&2; exit 2 ;;
  esac
}

ha_fail() {
  echo "ha: $1" >&2
  [ -z "${2:-}" ] || { [ ! -f "$2" ] || { echo "--- tail of $2" >&2; tail -n 30 "$2" >&2; }; }
  exit 1
}

# --- packages ------------------------------------------------------------------

PACKAGES=(postgresql-15 postgresql-client-15 postgresql-15-auto-failover pg-auto-failover-cli
  redis-server redis-tools redis-sentinel)

deps() {
  local missing=() p sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "ha: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # The packages' own services (redis on 6379, sentinel on 26379, a cluster
  # on 5432) must not start.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod +x /usr/sbin/policy-rc.d
    trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# --- PostgreSQL under pg_auto_failover -------------------------------------------

PG_BIN=/usr/lib/postgresql/15/bin
if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir 2>/dev/null)/pg_ctl" ]; then
  PG_BIN="$(pg_config --bindir)"
fi

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# pg_autoctl keeps its configuration, state and pid files under the XDG
# folders: ours, so that wipe removes them with the clusters.
autoctl() {
  as_pg env XDG_CONFIG_HOME="$XDG/config" XDG_DATA_HOME="$XDG/data" XDG_RUNTIME_DIR="$XDG/run" \
    PATH="$PG_BIN:$PATH" pg_autoctl "$@"
}

MONITOR_URL="postgres://autoctl_node@127.0.0.1:$MONITOR_PORT/pg_auto_failover?sslmode=disable"
monitor_sql() {
  "$PG_BIN/psql" -X -q -tA -F ' ' -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$MONITOR_PORT" -U autoctl_node \
    -d pg_auto_failover -c "$1"
}

keeper_pid() { # name: the pid of its `pg_autoctl run`
  local file pid
  file="$XDG/run/pg_autoctl$PG_DIR/$1/pg_autoctl.pid"
  [ -f "$file" ] || return 1
  pid=$(head -1 "$file" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q '^pg_autoctl' || return 1
  echo "$pid"
}

postmaster_pid() { # name
  local pid
  pid=$(head -1 "$PG_DIR/$1/postmaster.pid" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = postgres ] || return 1
  echo "$pid"
}

answers() { # port
  "$PG_BIN/pg_isready" -q -t 2 -h 127.0.0.1 -p "$1" >/dev/null 2>&1
}

# Our settings, after pg_auto_failover's own (its computed shared_buffers
# would take a quarter of the machine for each of four clusters).
write_settings() { # name
  local d="$PG_DIR/$1"
  grep -q "^include_if_exists = 'erp_ha.conf'" "$d/postgresql.conf" ||
    echo "include_if_exists = 'erp_ha.conf'" | as_pg tee -a "$d/postgresql.conf" >/dev/null
  {
    echo "# written by scripts/ha.sh at every start"
    # Port and listen_addresses are the keeper's (its command line).
    echo "effective_cache_size = 1GB"
    echo "maintenance_work_mem = 64MB"
    echo "work_mem = 4MB"
    echo "wal_keep_size = 1GB"
    # Frequent small checkpoints: a standby restarted at a failover (the
    # keeper's report_lsn step) then has little to flush at its shutdown.
    echo "checkpoint_timeout = 30s"
    if [ "$1" = monitor ]; then
      echo "shared_buffers = 64MB"
      # The monitor's timers (the README's "PostgreSQL and Redis that take
      # over by themselves" says what each costs). A lost primary is
      # noticed within about 3 s instead of the default 20 s, and a standby
      # promoted 4 s after the old primary was told to step down instead of
      # 30 s: the keeper of a primary cut off from the monitor and its
      # standbys demotes it itself after 2 s (network_partition_timeout, set
      # in create_node), and with a synchronous standby a cut-off primary
      # acknowledges no commit anyway. Tighter checks (0.5 s, 1.5 s, 2 s)
      # marked loaded, healthy nodes unhealthy under the drill's load and
      # started a failover nobody asked for.
      echo "pgautofailover.health_check_period = 1000"
      echo "pgautofailover.health_check_timeout = 2000"
      echo "pgautofailover.health_check_max_retries = 1"
      echo "pgautofailover.health_check_retry_delay = 500"
      echo "pgautofailover.node_considered_unhealthy_timeout = 3000"
      echo "pgautofailover.primary_demote_timeout = 4000"
    else
      echo "shared_buffers = 256MB"
      echo "max_connections = 300"
    fi
  } | as_pg tee "$d/erp_ha.conf" >/dev/null
  # A node that runs already takes the file at once (its timers included).
  if postmaster_pid "$1" >/dev/null; then
    as_pg "$PG_BIN/pg_ctl" -D "$d" reload >/dev/null 2>&1 || true
  fi
}

run_keeper() { # name
  local log="$PG_DIR/$1.log"
  keeper_pid "$1" >/dev/null && return 0
  # In a session of its own so that a signal to the caller's group leaves it
  # be; as root through setpriv, which execs, rather than runuser, which
  # stays as the keeper's parent and stops itself when the keeper is stopped.
  local drop=()
  [ "$(id -u)" -ne 0 ] || drop=(setpriv --reuid=postgres --regid=postgres --init-groups)
  setsid nohup ${drop[@]+"${drop[@]}"} env HOME="$PG_DIR" XDG_CONFIG_HOME="$XDG/config" \
    XDG_DATA_HOME="$XDG/data" XDG_RUNTIME_DIR="$XDG/run" PATH="$PG_BIN:$PATH" \
    pg_autoctl run --pgdata "$PG_DIR/$1" </dev/null >>"$log" 2>&1 &
  local port
  port=$(node_port "$1")
  # A node that rejoins after a kill first runs crash recovery without a TCP
  # port, then pg_rewind: as long as the formation's own wait.
  for _ in $(seq 1 $((${ERP_HA_WAIT_SECONDS:-120} * 10))); do
    answers "$port" && return 0
    sleep 0.1
  done
  ha_fail "$1 does not answer on 127.0.0.1:$port" "$log"
}

create_monitor() {
  [ -f "$PG_DIR/monitor/PG_VERSION" ] && return 0
  autoctl create monitor --pgdata "$PG_DIR/monitor" --pgport "$MONITOR_PORT" --hostname 127.0.0.1 \
    --auth trust --no-ssl --pgctl "$PG_BIN/pg_ctl" >>"$PG_DIR/monitor.log" 2>&1 ||
    ha_fail "the monitor could not be created" "$PG_DIR/monitor.log"
  autoctl config set --pgdata "$PG_DIR/monitor" postgresql.listen_addresses 127.0.0.1 >/dev/null
}

# The first node becomes the primary; the others are base backups of it,
# which is why each is created while the ones before it run.
create_node() { # name
  local name=$1
  [ -f "$XDG/config/pg_autoctl$PG_DIR/$name/pg_autoctl.cfg" ] && return 0
  as_pg rm -rf "$PG_DIR/$name"
  autoctl create postgres --pgdata "$PG_DIR/$name" --pgport "$(node_port "$name")" --listen 127.0.0.1 \
    --hostname 127.0.0.1 --name "$name" --dbname "$DBNAME" --username postgres --monitor "$MONITOR_URL" \
    --auth trust --no-ssl --pgctl "$PG_BIN/pg_ctl" --replication-quorum true --candidate-priority 50 \
    >>"$PG_DIR/$name.log" 2>&1 || ha_fail "$name could not be created" "$PG_DIR/$name.log"
  autoctl config set --pgdata "$PG_DIR/$name" timeout.network_partition_timeout 2 >/dev/null
  autoctl config set --pgdata "$PG_DIR/$name" timeout.prepare_promotion_walreceiver 2 >/dev/null
}

states() { # "name reported goal" per node
  monitor_sql "SELECT nodename, reportedstate, goalstate FROM pgautofailover.node ORDER BY nodeid" 2>/dev/null
}

wait_formation() { # seconds
  local s
  for _ in $(seq 1 $(($1 * 2))); do
    s=$(states || true)
    if [ "$(grep -c . <<<"$s")" = 3 ] && [ "$(awk '$2 == $3 && $2 == "primary"' <<<"$s" | grep -c .)" = 1 ] &&
      [ "$(awk '$2 == $3 && $2 == "secondary"' <<<"$s" | grep -c .)" = 2 ]; then
      return 0
    fi
    sleep 0.5
  done
  echo "$s" >&2
  ha_fail "the formation did not reach a primary and two secondaries in $1 s"
}

# Through the monitor's functions, each applied only when it changes something
# (the monitor refuses a setting that leaves the formation as it is).
set_sync() { # on|off
  local quorum=true sync=1 n
  [ "$1" = on ] || { quorum=false; sync=0; }
  # Number first when lowering it, quorum first when raising it: the monitor
  # refuses a number of synchronous standbys the quorum cannot give.
  [ "$1" = on ] || set_number_sync $sync
  for n in "${NODES[@]}"; do
    if [ "$(monitor_sql "SELECT replicationquorum FROM pgautofailover.node WHERE nodename = '$n'")" != \
      "$([ $quorum = true ] && echo t || echo f)" ]; then
      monitor_sql "SELECT pgautofailover.set_node_replication_quorum('default', '$n', $quorum)" >/dev/null
      wait_formation 60
    fi
  done
  [ "$1" = off ] || set_number_sync $sync
  wait_formation 60
}

set_number_sync() { # n
  if [ "$(monitor_sql "SELECT number_sync_standbys FROM pgautofailover.formation WHERE formationid = 'default'")" != "$1" ]; then
    monitor_sql "SELECT pgautofailover.set_formation_number_sync_standbys('default', $1)" >/dev/null
  fi
}

pg_start() {
  mkdir -p "$PG_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$PG_DIR"
    chmod 700 "$PG_DIR"
    runuser -u postgres -- test -x "$PG_DIR" || ha_fail "user postgres cannot reach $PG_DIR"
  fi
  as_pg mkdir -p "$XDG/config" "$XDG/data" "$XDG/run"
  as_pg chmod 700 "$XDG/run"
  if ! keeper_pid monitor >/dev/null && answers "$MONITOR_PORT"; then
    ha_fail "port $MONITOR_PORT already answers but it is not the monitor in $PG_DIR"
  fi
  create_monitor
  write_settings monitor
  run_keeper monitor
  local name fresh=0
  for name in "${NODES[@]}"; do
    if ! keeper_pid "$name" >/dev/null && answers "$(node_port "$name")"; then
      ha_fail "port $(node_port "$name") already answers but it is not $name in $PG_DIR"
    fi
    [ -f "$XDG/config/pg_autoctl$PG_DIR/$name/pg_autoctl.cfg" ] || fresh=1
    create_node "$name"
    write_settings "$name"
    run_keeper "$name"
  done
  wait_formation "${ERP_HA_WAIT_SECONDS:-120}"
  # Both standbys in the quorum, one of them enough: see the header.
  if [ $fresh = 1 ]; then set_sync on; fi
}

stop_keeper() { # name
  local pid
  pid=$(keeper_pid "$1") || return 0
  autoctl stop --pgdata "$PG_DIR/$1" >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  # Its cluster is stopped next, by pg_ctl, whatever the keeper did.
  echo "ha: the keeper of $1 (pid $pid) did not stop in 60 s; killed" >&2
  local kids
  kids=$(pgrep -P "$pid" || true)
  kill -KILL "$pid" $kids 2>/dev/null || true
}

# A keeper stopped while its postmaster was frozen or killed can leave the
# postmaster behind: only the one named in this node's postmaster.pid is ours.
stop_postmaster() { # name
  local pid
  pid=$(postmaster_pid "$1") || return 0
  kill -CONT "$pid" 2>/dev/null || true
  as_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/$1" -m fast -w -t 30 stop >/dev/null 2>&1 || kill -KILL "$pid" 2>/dev/null || true
}

pg_stop() {
  local name
  for name in node3 node2 node1 monitor; do
    [ -d "$PG_DIR/$name" ] || continue
    # A frozen node (the drill's SIGSTOP) is thawed before it is asked to stop.
    local pid
    for pid in $(node_pids "$name" 2>/dev/null); do kill -CONT "$pid" 2>/dev/null || true; done
    stop_keeper "$name"
    stop_postmaster "$name"
  done
}

node_pids() { # name: keeper, postmaster, the postmaster's children
  local k p
  k=$(keeper_pid "$1" || true)
  p=$(postmaster_pid "$1" || true)
  [ -z "$k" ] || echo "$k"
  [ -z "$k" ] || pgrep -P "$k" || true
  if [ -n "$p" ]; then
    echo "$p"
    pgrep -P "$p" || true
  fi
}

primary() {
  monitor_sql "SELECT nodename, nodeport FROM pgautofailover.node
               WHERE reportedstate IN ('primary', 'wait_primary', 'single')
                 AND goalstate IN ('primary', 'wait_primary', 'single') ORDER BY nodeid LIMIT 1" 2>/dev/null || true
}

# --- Redis with Sentinel -----------------------------------------------------------

redis_answers() { # port
  [ "$(timeout 2 redis-cli -h 127.0.0.1 -p "$1" ping 2>/dev/null || true)" = PONG ]
}

redis_proc_pid() { # name
  local pid
  pid=$(cat "$REDIS_DIR/$1/redis.pid" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  grep -qE '^redis-(server|sentinel)' "/proc/$pid/comm" 2>/dev/null || return 1
  echo "$pid"
}

redis_launch() { # name port args...
  local name=$1 port=$2
  shift 2
  redis_proc_pid "$name" >/dev/null && return 0
  redis_answers "$port" && ha_fail "port $port already answers but it is not $name of $REDIS_DIR"
  mkdir -p "$REDIS_DIR/$name"
  # The ports lie in the ephemeral range: a client's connection may hold one
  # for a moment, and the bind then fails; tried again a few times.
  local try pid
  for try in 1 2 3 4 5; do
    setsid nohup "$@" </dev/null >>"$REDIS_DIR/$name/redis.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      redis_answers "$port" && return 0
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && break
    tail -n 3 "$REDIS_DIR/$name/redis.log" | grep -q "Address already in use" || break
    echo "ha: 127.0.0.1:$port in use (try $try); trying again" >&2
    sleep 2
  done
  kill -0 "$pid" 2>/dev/null || ha_fail "$name exited during start-up" "$REDIS_DIR/$name/redis.log"
  ha_fail "$name does not answer on 127.0.0.1:$port" "$REDIS_DIR/$name/redis.log"
}

redis_server() { # name port [replicaof-port]
  local name=$1 port=$2 d="$REDIS_DIR/$1"
  mkdir -p "$d"
  local args=(redis-server --port "$port" --bind 127.0.0.1 --daemonize no --pidfile "$d/redis.pid"
    --logfile "$d/redis.log" --dir "$d" --save "" --appendonly yes --appendfsync everysec)
  # A server that is neither master nor replica (a fresh set-up) follows the
  # master of the set-up; one restarted after a switch is made a replica by
  # Sentinel itself.
  if [ -n "${3:-}" ] && [ ! -f "$d/started" ]; then args+=(--replicaof 127.0.0.1 "$3"); fi
  redis_launch "$name" "$port" "${args[@]}"
  touch "$d/started"
}

sentinel() { # index port
  local name="sentinel$1" port=$2 d="$REDIS_DIR/sentinel$1"
  mkdir -p "$d"
  # Sentinel rewrites its file with what it learns (the current master, the
  # other sentinels): written once, then kept.
  if [ ! -f "$d/sentinel.conf" ]; then
    cat >"$d/sentinel.conf" <<EOF
port $port
bind 127.0.0.1
daemonize no
pidfile $d/redis.pid
logfile $d/redis.log
dir $d
sentinel monitor $MASTER_NAME 127.0.0.1 $REDIS_MASTER_PORT 2
sentinel down-after-milliseconds $MASTER_NAME 2000
sentinel failover-timeout $MASTER_NAME 10000
sentinel parallel-syncs $MASTER_NAME 1
EOF
  fi
  redis_launch "$name" "$port" redis-sentinel "$d/sentinel.conf"
}

redis_start() {
  mkdir -p "$REDIS_DIR"
  redis_server master "$REDIS_MASTER_PORT"
  redis_server replica "$REDIS_REPLICA_PORT" "$REDIS_MASTER_PORT"
  local i
  for i in 0 1 2; do sentinel $((i + 1)) "${SENTINEL_PORTS[$i]}"; done
  for _ in $(seq 1 100); do
    [ -n "$(redis_master)" ] && return 0
    sleep 0.1
  done
  ha_fail "Sentinel names no master for $MASTER_NAME"
}

redis_master() { # the master's port, as the first sentinel that answers says
  local p out
  for p in "${SENTINEL_PORTS[@]}"; do
    out=$(timeout 2 redis-cli -h 127.0.0.1 -p "$p" SENTINEL get-master-addr-by-name "$MASTER_NAME" 2>/dev/null |
      sed -n 2p || true)
    if [[ "$out" =~ ^[0-9]+$ ]]; then echo "$out"; return 0; fi
  done
}

redis_stop() {
  local name pid
  for name in sentinel1 sentinel2 sentinel3 replica master; do
    pid=$(redis_proc_pid "$name") || continue
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    # Gone before its port is taken again: a loaded machine can take seconds.
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "ha: $name (pid $pid) did not stop in 30 s; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
      while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    fi
    rm -f "$REDIS_DIR/$name/redis.pid"
  done
}

print_env() {
  local hosts="" n ct=${ERP_HA_CONNECT_TIMEOUT:-2}
  for n in "${NODES[@]}"; do hosts+="${hosts:+,}127.0.0.1:$(node_port "$n")"; done
  echo "export DATABASE_URL='postgresql://postgres@$hosts/$DBNAME?target_session_attrs=read-write&connect_timeout=$ct&sslmode=disable'"
  # The report lane reads a standby while one answers (the primary else).
  echo "export REPORTS_DATABASE_URL='postgresql://postgres@$hosts/$DBNAME?target_session_attrs=prefer-standby&connect_timeout=$ct&sslmode=disable'"
  echo "export REDIS_SENTINELS='127.0.0.1:${SENTINEL_PORTS[0]},127.0.0.1:${SENTINEL_PORTS[1]},127.0.0.1:${SENTINEL_PORTS[2]}'"
  echo "export REDIS_MASTER_NAME='$MASTER_NAME'"
  # For a server that reads REDIS_URL alone: the master of the start.
  echo "export REDIS_URL='redis://127.0.0.1:$REDIS_MASTER_PORT/0'"
}

status() {
  echo "pg_auto_failover formation (monitor on 127.0.0.1:$MONITOR_PORT):"
  autoctl show state --pgdata "$PG_DIR/monitor" 2>&1 | sed 's/^/  /' || true
  echo "  number_sync_standbys: $(monitor_sql "SELECT number_sync_standbys FROM pgautofailover.formation WHERE formationid = 'default'" 2>/dev/null || echo '?')"
  local p
  p=$(primary | cut -d' ' -f2)
  if [ -n "$p" ]; then
    echo "  synchronous_standby_names: $("$PG_BIN/psql" -X -tA -h 127.0.0.1 -p "$p" -U postgres -d postgres -c 'SHOW synchronous_standby_names' 2>/dev/null || echo '?')"
  fi
  echo "Redis (Sentinel's master of $MASTER_NAME: 127.0.0.1:$(redis_master)):"
  for p in "$REDIS_MASTER_PORT" "$REDIS_REPLICA_PORT"; do
    echo "  127.0.0.1:$p $(timeout 2 redis-cli -h 127.0.0.1 -p "$p" ROLE 2>/dev/null | head -1 || echo down)"
  done
  for p in "${SENTINEL_PORTS[@]}"; do
    echo "  sentinel 127.0.0.1:$p $(redis_answers "$p" && echo up || echo down)"
  done
}

ACTION=${1:-}
case "$ACTION" in
  deps) deps ;;
  start)
    deps
    pg_start
    redis_start
    ;;
  stop)
    redis_stop
    pg_stop
    ;;
  wipe)
    redis_stop
    pg_stop
    rm -rf -- "$HA_DIR"
    ;;
  env) print_env ;;
  status) status ;;
  primary) primary ;;
  pids) [ $# -eq 2 ] || usage; node_port "$2" >/dev/null; node_pids "$2" ;;
  stop-node) [ $# -eq 2 ] || usage; node_port "$2" >/dev/null; stop_keeper "$2"; stop_postmaster "$2" ;;
  start-node) [ $# -eq 2 ] || usage; write_settings "$2"; run_keeper "$2" ;;
  sync) [ $# -eq 2 ] && { [ "$2" = on ] || [ "$2" = off ]; } || usage; set_sync "$2" ;;
  redis-master) redis_master ;;
  redis-pid) [ $# -eq 2 ] || usage; redis_proc_pid "$2" ;;
  redis-start) redis_start ;;
  *) usage ;;
esac
