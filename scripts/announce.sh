#!/usr/bin/env bash
# Says what `make run` or `make test` is about to do, and how long a first run
# takes, before anything is installed or built.
#   scripts/announce.sh run|test BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
WHAT=${1:?run or test}
BUILD_DIR=${2:-build}
CACHE=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/erp-ccache}
first=yes
[ -x "$BUILD_DIR/cmd/server/erp_server" ] && first=no

case $WHAT in
run)
  echo "make run: installs missing packages (scripts/deps.sh), starts PostgreSQL (127.0.0.1:54329)"
  echo "  and Redis (127.0.0.1:63799) with their data in .data/dev/, the rendering engine"
  echo "  (127.0.0.1:5489) and a mail sink, builds the server in $BUILD_DIR/, then serves on"
  echo "  http://127.0.0.1:${APP_PORT:-8080} (this machine only). Ctrl-C stops the server;"
  echo "  make stop stops the services."
  if [ "$first" = yes ]; then
    echo "  First build in this checkout: about 5 minutes on 8 free cores (274 s measured),"
    echo "  far less when the compiler cache ($CACHE) already holds another clone's build."
  fi
  ;;
test)
  echo "make test: installs missing packages, builds everything in $BUILD_DIR/ (server, tests,"
  echo "  benchmarks' drivers), starts throw-away PostgreSQL (${ERP_TEST_PG_PORT:-55439}) and Redis"
  echo "  (${ERP_TEST_REDIS_PORT:-56399}), runs every test with CTest, then the API document's checks"
  echo "  (tools/api/check.sh)."
  if [ "$first" = yes ]; then
    echo "  First build in this checkout: the server alone takes about 5 minutes on 8 free cores,"
    echo "  everything several times that; far less when the compiler cache ($CACHE)"
    echo "  already holds another clone's build. The tests then take minutes more."
  fi
  ;;
*) echo "announce: run or test" >&2; exit 2 ;;
esac
echo
