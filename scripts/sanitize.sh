#!/usr/bin/env bash
# make sanitize: the tests under AddressSanitizer and UBSan, built in a
# directory of their own (ERP_SANITIZE=ON, build-asan by default) and run by
# CTest against the same throw-away services as make test; the black-box tests
# start the sanitized server. The first finding ends the process that made it
# (UBSan's too), and its report is kept in <build>/sanitizer/, where servers
# started by the tests write theirs as well; any report fails the run.
#
#   bash scripts/sanitize.sh [BUILD_DIR] [ctest arguments...]
#
# SANITIZE_SUITES names test executables (e.g. "cmd_server_test sales_orders_test"):
# only they and the server are built, and only their tests run (CI runs the
# suites of the money, stock and request paths so). CTest arguments pick
# further; with neither, everything is built and every test runs.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build-asan}
shift || true
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac

WERROR=$(printf %s "${ERP_WERROR:-OFF}" | tr a-z A-Z)
if ! grep -qx "ERP_SANITIZE:BOOL=ON" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  # -O1 and line tables only: what the sanitizers need for exact reports, at
  # about half the compile time of -O2 -g.
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DERP_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DERP_WERROR="$WERROR" >/dev/null || exit 1
fi
suites=(${SANITIZE_SUITES:-})
pick=()
if [ ${#suites[@]} -gt 0 ]; then
  bash scripts/build.sh "$BUILD_DIR" RelWithDebInfo erp_server "${suites[@]}" || exit 1
  # A suite split into shards runs as <name>_1 ... <name>_<n>, and its tests
  # that need the cluster alone as <name>_serial.
  pick=(-R "^($(IFS='|'; echo "${suites[*]}"))(_([0-9]+|serial))?\$")
else
  bash scripts/build.sh "$BUILD_DIR" RelWithDebInfo || exit 1
fi

REPORTS="$BUILD_DIR/sanitizer"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# Reports go to files (<tool>.<pid>): a server's output is a temporary file of
# the test that started it, gone with the test.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$REPORTS/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$REPORTS/ubsan"
# The one test that abandons a server on purpose (after a stop that overran its
# deadline, as the process would before leaving at once) would be reported as
# a leak.
export GTEST_FILTER="-Server.ShutdownReportsAnOverrunDeadline"

bash scripts/services.sh start test || exit 1
eval "$(bash scripts/services.sh env test)"
export ERP_SERVER_BIN="$BUILD_DIR/cmd/server/erp_server"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 1800 "${pick[@]}" "$@"
status=$?
bash scripts/services.sh stop test || true

# A file holding only the warning every coroutine switch starts with
# (swapcontext) is no finding.
shopt -s nullglob
reports=()
for r in "$REPORTS"/*; do
  if grep -qE "ERROR: |SUMMARY: |runtime error" "$r"; then reports+=("$r"); else rm -f "$r"; fi
done
if [ ${#reports[@]} -gt 0 ]; then
  for r in "${reports[@]}"; do
    echo "== $r"
    head -60 "$r"
  done
  echo "sanitize: ${#reports[@]} report(s) in $REPORTS"
  exit 1
fi
[ $status -eq 0 ] && echo "sanitize: no finding"
exit $status
