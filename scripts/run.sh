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

"$BUILD_DIR/cmd/server/erp_server" &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server' INT TERM

for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$APP_PORT/health" >/dev/null 2>&1 && break
  sleep 0.2
done
if [ -x scripts/local-admin.sh ]; then
  bash scripts/local-admin.sh "$BUILD_DIR" || echo "run: could not create the local administrator" >&2
fi
wait $server
