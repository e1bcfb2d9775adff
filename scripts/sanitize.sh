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
# CTest arguments pick tests (CI: -R with the suites of the money, stock and
# request paths); none runs them all.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build-asan}
shift || true
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac

WERROR=$(printf %s "${ERP_WERROR:-ON}" | tr a-z A-Z)
if ! grep -qx "ERP_SANITIZE:BOOL=ON" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DERP_SANITIZE=ON \
    -DERP_WERROR="$WERROR" >/dev/null || exit 1
fi
bash scripts/build.sh "$BUILD_DIR" RelWithDebInfo || exit 1

REPORTS="$BUILD_DIR/sanitizer"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# Reports go to files (<tool>.<pid>): a server's output is a temporary file of
# the test that started it, gone with the test.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$REPORTS/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$REPORTS/ubsan"

bash scripts/services.sh start test || exit 1
eval "$(bash scripts/services.sh env test)"
export ERP_SERVER_BIN="$BUILD_DIR/cmd/server/erp_server"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 1800 "$@"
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
