#!/usr/bin/env bash
# Serves the API on port 8080 against the local PostgreSQL and Redis (data kept
# under .data/dev between runs).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
bash scripts/services.sh start dev
eval "$(bash scripts/services.sh env dev)"
export APP_PORT=${APP_PORT:-8080}
export UPLOAD_DIR=${UPLOAD_DIR:-$PWD/.data/dev/uploads}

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

# Mail goes to a local sink that keeps each message as a file, so sign-up codes
# and reset links can be read without a mail server. An SMTP_HOST set by the
# caller wins.
MAIL_DIR=$PWD/.data/dev/mail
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

"$BUILD_DIR/cmd/server/erp_server" &
server=$!
stop_all() {
  kill -TERM $server 2>/dev/null
  wait $server
  if [ -n "$sink" ]; then kill -TERM "$sink" 2>/dev/null; wait "$sink" 2>/dev/null; fi
}
trap stop_all INT TERM

for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$APP_PORT/health" >/dev/null 2>&1 && break
  sleep 0.2
done
if [ -x scripts/local-admin.sh ]; then
  bash scripts/local-admin.sh "$BUILD_DIR" || echo "run: could not create the local administrator" >&2
fi
if [ -n "$sink" ]; then
  echo "  Mail (sign-up codes, password resets) lands in $MAIL_DIR/, one file per message."
  echo
fi
wait $server
if [ -n "$sink" ]; then kill -TERM "$sink" 2>/dev/null; wait "$sink" 2>/dev/null || true; fi
