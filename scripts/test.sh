#!/usr/bin/env bash
# Starts throw-away PostgreSQL and Redis, runs every test with CTest, stops them.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
bash scripts/services.sh start test || exit 1
eval "$(bash scripts/services.sh env test)"
export ERP_SERVER_BIN="$PWD/$BUILD_DIR/cmd/server/erp_server"
# The black-box tests record every answer of the server here; the API
# document's checks (tools/api/check.sh) validate them after the run.
export ERP_API_RECORD="$PWD/$BUILD_DIR/api-exchanges"
rm -rf "$ERP_API_RECORD" && mkdir -p "$ERP_API_RECORD"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 900
status=$?
bash tools/api/check.sh "$BUILD_DIR" "$ERP_API_RECORD" || status=1
# Static checks: no silent catch block, clang-tidy at zero findings.
bash tools/lint/tidy.sh "$BUILD_DIR" || status=1
bash scripts/services.sh stop test || true
exit $status
