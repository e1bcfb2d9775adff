#!/usr/bin/env bash
# make drill-failover: the failover drill (tests/drill/failover.py) on a fresh
# set-up of scripts/ha.sh (pg_auto_failover with a synchronous standby, Redis
# with Sentinel) and two processes of the real server. Not part of make test
# nor make fault: it takes about a quarter of an hour and four PostgreSQL clusters.
#
#   bash tests/drill/failover.sh [BUILD_DIR]
#   DRILL_STEPS=kill,redis DRILL_SECONDS=30 bash tests/drill/failover.sh
#
# Ports: ERP_HA_PORT_BASE (55490) .. + 8, the servers' on free ones. The
# set-up is stopped at the end (DRILL_KEEP=1 leaves it running); its output
# is under .data/drill.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD_DIR=${1:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SERVER_BIN="$BUILD_DIR/cmd/server/erp_server"
WORK="$ROOT/.data/drill"
[ -x "$SERVER_BIN" ] || { echo "drill: $SERVER_BIN not built (make build)" >&2; exit 1; }

cleanup() {
  if [ "${DRILL_KEEP:-0}" != 1 ]; then bash scripts/ha.sh stop >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$WORK"
mkdir -p "$WORK"
bash scripts/ha.sh wipe >/dev/null 2>&1 || true
t0=$(date +%s)
bash scripts/ha.sh start || exit 1
echo "drill: set-up started in $(($(date +%s) - t0)) s"
bash scripts/ha.sh status
/usr/bin/python3 tests/drill/failover.py --server-bin "$SERVER_BIN" --work "$WORK" \
  --steps "${DRILL_STEPS:-kill,freeze,redis,startup}" --seconds "${DRILL_SECONDS:-60}"
rc=$?
echo "drill: servers' logs and the set-up's under $WORK and .data/ha"
exit $rc
