#!/usr/bin/env bash
# Serves the API on port 8080 against the local PostgreSQL and Redis (data kept
# under .data/dev between runs), with the stand-in rendering engine beside them.
# ERP_RUN_PROFILE=fault serves the same way on the services of `make fault`
# (wiped at start), for its smoke check of this script.
# ERP_RUN_PROCESSES=2 (make run-multi) starts two server processes with every
# shared setting, on loopback ports APP_PORT+1 and APP_PORT+2, behind haproxy
# (deploy/haproxy.cfg) on APP_HOST:APP_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
PROFILE=${ERP_RUN_PROFILE:-dev}
case "$PROFILE" in dev | fault) ;; *) echo "run: ERP_RUN_PROFILE is dev or fault" >&2; exit 2 ;; esac
PROCESSES=${ERP_RUN_PROCESSES:-1}
case "$PROCESSES" in 1 | 2) ;; *) echo "run: ERP_RUN_PROCESSES is 1 or 2" >&2; exit 2 ;; esac
if [ "$PROCESSES" = 2 ] && ! command -v haproxy >/dev/null; then
  echo "run: haproxy is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi
# A QUIRELEAF_URL set by the caller wins over the local engine.
CALLER_ENGINE=${QUIRELEAF_URL:-}
bash scripts/services.sh start "$PROFILE"
eval "$(bash scripts/services.sh env "$PROFILE")"
export APP_PORT=${APP_PORT:-8080}
# Loopback only: this terminal prints the local administrator's password, so
# the server must not answer the network. APP_HOST set by the caller wins
# (e.g. 0.0.0.0 to reach it from another machine).
export APP_HOST=${APP_HOST:-127.0.0.1}
# Where this script and the sign-in lines it prints reach the server.
case $APP_HOST in
0.0.0.0) REACH=127.0.0.1 ;;
::) REACH='[::1]' ;;
*:*) REACH="[$APP_HOST]" ;;
*) REACH=$APP_HOST ;;
esac
ERP_RUN_URL=http://$REACH:$APP_PORT
# A port something already answers on is said at once: the server would only
# fail to bind it, and this script could take the other program for it.
port_answers() { (exec 3<>"/dev/tcp/${1#[}/$2") 2>/dev/null; }
taken=()
port_answers "${REACH%]}" "$APP_PORT" && taken+=("$REACH:$APP_PORT")
if [ "$PROCESSES" = 2 ]; then
  for i in 1 2; do port_answers 127.0.0.1 $((APP_PORT + i)) && taken+=("127.0.0.1:$((APP_PORT + i))"); done
fi
if [ ${#taken[@]} -gt 0 ]; then
  echo "run: ${taken[*]} already in use (another make run, or another program); choose a free APP_PORT" >&2
  exit 1
fi
# Absolute paths, so that every process reads and writes the same files
# wherever it runs from.
export UPLOAD_DIR=${UPLOAD_DIR:-$PWD/.data/$PROFILE/uploads}
case $UPLOAD_DIR in /*) ;; *) UPLOAD_DIR=$PWD/$UPLOAD_DIR ;; esac
export OPENAPI_PATH=${OPENAPI_PATH:-$PWD/docs/openapi.yaml}
export DOCS_VIEWER_DIR=${DOCS_VIEWER_DIR:-$PWD/docs/viewer/node_modules/swagger-ui-dist}

# Printing goes through the stand-in rendering engine on loopback, started
# beside the other local services (`make stop` stops it); without it every
# print and preview answers 502.
if [ -n "$CALLER_ENGINE" ]; then
  export QUIRELEAF_URL=$CALLER_ENGINE
else
  bash scripts/services.sh start-engine "$PROFILE" ||
    echo "run: the rendering engine did not start; prints and previews answer 502" >&2
fi

# A VAPID key pair made once and kept under .data/dev, so push notices are
# encrypted and signed locally as in production. Keys set by the caller win.
if [ -z "${VAPID_PUBLIC_KEY:-}${VAPID_PRIVATE_KEY:-}" ]; then
  VAPID_FILE=$PWD/.data/dev/vapid.env
  if [ ! -s "$VAPID_FILE" ]; then
    mkdir -p "$(dirname "$VAPID_FILE")"
    (umask 077 && "$BUILD_DIR/cmd/server/erp_server" generate-vapid-keys >"$VAPID_FILE.tmp") &&
      mv "$VAPID_FILE.tmp" "$VAPID_FILE"
  fi
  set -a
  # shellcheck source=/dev/null
  . "$VAPID_FILE"
  set +a
fi

# The company block every printed document carries (COMPANY_NAME,
# COMPANY_ADDRESS, COMPANY_PHONE): kept in .data/<profile>/company.env, written
# with a sample company on the first run for the user to edit; values set by
# the caller win.
COMPANY_FILE=$PWD/.data/$PROFILE/company.env
if [ ! -s "$COMPANY_FILE" ]; then
  mkdir -p "$(dirname "$COMPANY_FILE")"
  cat >"$COMPANY_FILE" <<'COMPANY'
# The company printed on invoices, delivery orders and purchase orders.
# Edit and restart (`make run`); variables set in the environment win.
COMPANY_NAME='PT Contoh Usaha Sentosa'
COMPANY_ADDRESS='Jl. Contoh Raya No. 1, Jakarta 10110'
COMPANY_PHONE='(021) 555-0100'
COMPANY
  echo "run: a sample company for printed documents was written to $COMPANY_FILE; edit it to print your own" >&2
fi
for var in COMPANY_NAME COMPANY_ADDRESS COMPANY_PHONE; do
  if [ -z "${!var:-}" ]; then
    value=$(sed -n "s/^$var='\(.*\)'\$/\1/p" "$COMPANY_FILE" | tail -1)
    [ -n "$value" ] && export "$var=$value"
  fi
done

# Mail goes to a local sink that keeps each message as a file, so sign-up codes
# and reset links can be read without a mail server. An SMTP_HOST set by the
# caller wins.
MAIL_DIR=$PWD/.data/$PROFILE/mail
sink=""
if [ -z "${SMTP_HOST:-}" ]; then
  MAIL_PORT=${DEV_MAIL_PORT:-58025}
  if /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
    /usr/bin/python3 scripts/mail-sink.py "$MAIL_DIR" "$MAIL_PORT" &
    sink=$!
    export SMTP_HOST=127.0.0.1 SMTP_PORT=$MAIL_PORT
    for _ in $(seq 1 50); do
      (exec 3<>"/dev/tcp/127.0.0.1/$MAIL_PORT") 2>/dev/null && break
      sleep 0.1
    done
  else
    echo "run: python3-aiosmtpd is missing (scripts/deps.sh); mail is only logged" >&2
  fi
fi

servers=()
lb=""
# Whether any server process still runs (bash reaps an ended one at once).
any_alive() {
  local p
  for p in "${servers[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
  return 1
}
if [ "$PROCESSES" = 1 ]; then
  "$BUILD_DIR/cmd/server/erp_server" &
  servers+=($!)
else
  # Everything exported above is what the processes share: the database and
  # Redis, UPLOAD_DIR, the engine, the mail settings and the push key pair.
  # The balancer appends the client to X-Forwarded-For; the processes trust it.
  export TRUSTED_PROXIES=${TRUSTED_PROXIES:-127.0.0.1}
  for i in 1 2; do
    APP_HOST=127.0.0.1 APP_PORT=$((APP_PORT + i)) "$BUILD_DIR/cmd/server/erp_server" &
    servers+=($!)
    echo "  Process $i: pid $! on 127.0.0.1:$((APP_PORT + i))"
  done
  # The balancer once both are ready, so that its first checks find them up
  # rather than report them down while they start.
  for _ in $(seq 1 150); do
    curl -fsS -o /dev/null "http://127.0.0.1:$((APP_PORT + 1))/ready" 2>/dev/null &&
      curl -fsS -o /dev/null "http://127.0.0.1:$((APP_PORT + 2))/ready" 2>/dev/null && break
    any_alive || break
    sleep 0.2
  done
  # In the foreground haproxy prints each change of a process's state twice:
  # as its log line ("<1>Server erp_processes/app1 is DOWN, ...") and as a
  # "[WARNING]" or "[ALERT]" copy; the copies are dropped, any other message
  # (a configuration error) is kept.
  ERP_LB_BIND="$APP_HOST:$APP_PORT" ERP_LB_SERVER1="127.0.0.1:$((APP_PORT + 1))" \
    ERP_LB_SERVER2="127.0.0.1:$((APP_PORT + 2))" haproxy -db -f deploy/haproxy.cfg \
    2> >(grep --line-buffered -Ev '^\[(WARNING|ALERT)\] +\([0-9]+\) : (Server|backend) ' >&2) &
  lb=$!
  echo "  haproxy: pid $lb on $APP_HOST:$APP_PORT (deploy/haproxy.cfg)"
fi
# Ctrl-C or a TERM stops the server (its log ends with server_stopped) and the
# mail sink, and ends with the server's own status, so a clean stop is no error
# for make.
# A Ctrl-C reaches the whole foreground group, so any of these may be gone
# already: a failed kill is no failure of the run.
stop_rest() {
  if [ -n "$lb" ]; then kill -TERM "$lb" 2>/dev/null || true; wait "$lb" 2>/dev/null || true; fi
  if [ -n "$sink" ]; then kill -TERM "$sink" 2>/dev/null || true; wait "$sink" 2>/dev/null || true; fi
}
stop_all() {
  trap - INT TERM
  kill -TERM "${servers[@]}" 2>/dev/null || true
  local status=0 p
  for p in "${servers[@]}"; do wait "$p" || status=$?; done
  stop_rest
  echo "run: stopped (the services keep running; make stop stops them)" >&2
  exit "$status"
}
trap stop_all INT TERM

for _ in $(seq 1 100); do
  curl -fsS "$ERP_RUN_URL/health" >/dev/null 2>&1 && break
  any_alive || break
  sleep 0.2
done
# A server that ended at start (a port in use, a bad setting) said why in its
# log; the sign-in lines would only mislead then.
if ! any_alive; then
  echo "run: the server ended during start-up; its log above says why" >&2
else
  if [ -x scripts/local-admin.sh ]; then
    ERP_RUN_PROFILE=$PROFILE ERP_RUN_URL=$ERP_RUN_URL bash scripts/local-admin.sh "$BUILD_DIR" ||
      echo "run: could not create the local administrator" >&2
  fi
  if curl -fsS -m 3 "$QUIRELEAF_URL/health" >/dev/null 2>&1; then
    echo "  Rendering engine: $QUIRELEAF_URL (health check: answered)."
  else
    echo "  Rendering engine: $QUIRELEAF_URL (health check: no answer; prints and previews answer 502)."
  fi
  echo "  Company on printed documents: ${COMPANY_NAME:-} (from the environment or $COMPANY_FILE)."
  if [ -n "$sink" ]; then
    echo "  Mail (sign-up codes, password resets) lands in $MAIL_DIR/, one file per message."
    echo
  fi
fi
status=0
for p in "${servers[@]}"; do wait "$p" || status=$?; done
stop_rest
exit "$status"
