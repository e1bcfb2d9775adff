#!/usr/bin/env bash
# make fuzz: builds the libFuzzer targets with clang, AddressSanitizer and UBSan
# in a build directory of their own (ERP_FUZZ=ON; `make test` stays on g++) and
# runs each for FUZZ_SECONDS (30 by default) from its seed corpus in
# fuzz/corpus/<target>/. New inputs found go to the build directory, not to the
# repository. A crash leaves its input in <build>/fuzz-artifacts/; fix the
# owning code and keep the input in fuzz/regressions/<target>/, which the
# normal test suite replays (fuzz_regression_test).
#
#   bash fuzz/run.sh [BUILD_DIR] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build-fuzz}
shift || true
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SECONDS_EACH=${FUZZ_SECONDS:-30}
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then TARGETS=(json decimal multipart router requestmeta header framing redisreply); fi

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/erp-ccache}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DERP_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$BUILD_DIR" --target fuzz_all -j "${ERP_BUILD_JOBS:-$(nproc)}" || exit 1

ARTIFACTS="$BUILD_DIR/fuzz-artifacts"
mkdir -p "$ARTIFACTS"
crashed=()
for t in "${TARGETS[@]}"; do
  work="$BUILD_DIR/fuzz-corpus/$t"
  mkdir -p "$work"
  dict=()
  if [ -f "fuzz/dict/$t.dict" ]; then dict=(-dict="fuzz/dict/$t.dict"); fi
  echo "== fuzz $t (${SECONDS_EACH}s)"
  # halt_on_error keeps UBSan findings fatal; leaks are reported as crashes too.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$BUILD_DIR/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$ARTIFACTS/$t-" "${dict[@]}" \
    "$work" "fuzz/corpus/$t" >"$BUILD_DIR/fuzz-$t.log" 2>&1
  status=$?
  grep -E "^(Done|stat::number_of_executed_units|stat::new_units_added)|#[0-9]+ *DONE" \
    "$BUILD_DIR/fuzz-$t.log" | tail -3
  if [ $status -ne 0 ]; then
    crashed+=("$t")
    echo "fuzz: $t FAILED (exit $status); see $BUILD_DIR/fuzz-$t.log"
    grep -E "ERROR|runtime error|invariant broken|Test unit written" "$BUILD_DIR/fuzz-$t.log" | head -5
  fi
done
echo
if [ ${#crashed[@]} -gt 0 ]; then
  echo "fuzz: crashes in: ${crashed[*]} (inputs under $ARTIFACTS)"
  exit 1
fi
echo "fuzz: ${#TARGETS[@]} targets ran ${SECONDS_EACH}s each without a crash"
