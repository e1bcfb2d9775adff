#!/usr/bin/env bash
# Configures once and builds incrementally; ccache keeps rebuilds cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
BUILD_TYPE=${2:-RelWithDebInfo}
# Further arguments name the targets to build (make run: erp_server); none builds all.
targets=()
for t in "${@:3}"; do targets+=(--target "$t"); done
# Warnings are errors only where a developer asks (ERP_WERROR=ON; CI sets it):
# a newer compiler's new warning must not break a user's make run or make test.
WERROR=$(printf %s "${ERP_WERROR:-OFF}" | tr a-z A-Z)
# One compiler cache per user, shared by every clone: with the checkout as
# CCACHE_BASEDIR and its directory left out of the hash, a second clone's first
# build mostly hits what another clone compiled.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/erp-ccache}
# Configure when new, or when an existing directory was set up with another
# warning policy (so an older build directory cannot silently lose -Werror).
if [ ! -f "$BUILD_DIR/build.ninja" ] ||
  ! grep -qx "ERP_WERROR:BOOL=$WERROR" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DERP_WERROR="$WERROR" >/dev/null
fi
# ERP_BUILD_JOBS limits the parallel compile jobs on a shared machine.
cmake --build "$BUILD_DIR" -j "${ERP_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
