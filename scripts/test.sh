#!/usr/bin/env bash
# Starts throw-away PostgreSQL and Redis, runs every test with CTest, stops them.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
bash scripts/services.sh start test || exit 1
eval "$(bash scripts/services.sh env test)"
export ERP_SERVER_BIN="$PWD/$BUILD_DIR/cmd/server/erp_server"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 900
status=$?
bash scripts/services.sh stop test || true
exit $status
