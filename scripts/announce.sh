#!/usr/bin/env bash
# Says what `make run`, `make run-multi` or `make test` is about to do, and how
# long a first run takes, before anything is installed or built.
#   scripts/announce.sh run|run-multi|test BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
WHAT=${1:?run, run-multi or test}
BUILD_DIR=${2:-build}
CACHE=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/erp-ccache}
first=yes
[ -x "$BUILD_DIR/cmd/server/erp_server" ] && first=no
PORT=${APP_PORT:-8080}
HOST=${APP_HOST:-127.0.0.1}
case $HOST in
127.0.0.1 | ::1) WHO="this machine only" ;;
*) WHO="APP_HOST=$HOST: reachable from other machines" ;;
esac
case $HOST in *:*) URL_HOST="[$HOST]" ;; *) URL_HOST=$HOST ;; esac

case $WHAT in
run | run-multi)
  echo "make $WHAT: installs missing packages (scripts/deps.sh), starts PostgreSQL (127.0.0.1:${ERP_DEV_PG_PORT:-54329})"
  echo "  and Redis (127.0.0.1:${ERP_DEV_REDIS_PORT:-63799}) with their data in .data/dev/, the rendering engine"
  echo "  (127.0.0.1:${DEV_RENDER_PORT:-5489}) and a mail sink, builds the server in $BUILD_DIR/, then serves on"
  echo "  http://$URL_HOST:$PORT ($WHO). Ctrl-C stops the server;"
  echo "  make stop stops the services."
  if [ "$WHAT" = run-multi ]; then
    echo "  Two server processes on 127.0.0.1:$((PORT + 1)) and :$((PORT + 2)), behind haproxy"
    echo "  (deploy/haproxy.cfg) on port $PORT."
  fi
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
*) echo "announce: run, run-multi or test" >&2; exit 2 ;;
esac
echo
