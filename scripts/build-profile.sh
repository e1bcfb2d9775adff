#!/usr/bin/env bash
# make build-profile: where a clean build spends its time. Builds from scratch
# with ccache off in a directory of its own (build-profile by default; with
# target names, only those), then prints the ten slowest units and links and
# the ten costliest headers (scripts/build-profile.py tells how they are
# counted), ranked by CPU seconds per unit. Compare two commits by running it on each on an otherwise idle
# machine, e.g. `taskset -c 6,7 env ERP_BUILD_JOBS=2 make build-profile`.
#
#   bash scripts/build-profile.sh [BUILD_DIR] [targets...]
#
# PROFILE_REPORT_ONLY=1 reports on an existing build directory whose last
# build was a clean one, without building.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-profile}
targets=("${@:2}")
JOBS=${ERP_BUILD_JOBS:-$(nproc)}
if [ "${PROFILE_REPORT_ONLY:-0}" != 1 ]; then
  rm -rf "$BUILD_DIR"
  mkdir -p "$BUILD_DIR"
  export CCACHE_DISABLE=1
  # Each unit's CPU seconds go to cpu.log (scripts/cputime-cxx.sh wraps the
  # compiler); the report ranks units by them rather than by wall time.
  ERP_PROFILE_CXX=$(command -v "${CXX:-c++}")
  ERP_PROFILE_CPU_LOG="$(cd "$BUILD_DIR" && pwd)/cpu.log"
  export ERP_PROFILE_CXX ERP_PROFILE_CPU_LOG
  start=$(date +%s)
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_CXX_COMPILER="$PWD/scripts/cputime-cxx.sh" -DERP_WERROR=ON >/dev/null
  # Only the build's steps count, not the configuration's compiler checks.
  rm -f "$ERP_PROFILE_CPU_LOG"
  args=()
  for t in "${targets[@]}"; do args+=(--target "$t"); done
  cmake --build "$BUILD_DIR" -j "$JOBS" "${args[@]}" >"$BUILD_DIR/profile-build.log"
  echo "Clean build (${targets[*]:-whole tree}, $JOBS jobs, ccache off): $(( $(date +%s) - start )) s"
  unset ERP_PROFILE_CPU_LOG
fi
python3 scripts/build-profile.py "$BUILD_DIR" --jobs "$JOBS"
