#!/usr/bin/env bash
# The push fan-out benchmark: SendToRoles over PUSH_BENCH_SUBS (5,000)
# subscriptions whose fake push service answers after PUSH_BENCH_DELAY_MS
# (6,500 ms, past the 6-second delivery limit) with PUSH_BENCH_THREADS (64)
# sender threads. Prints how long the call took beside the lookup's SQL run
# directly on the same pool, the threads and sockets seen while sending against
# the pool's bounds, and whether every delivery ended. Goals are printed, never
# asserted. Then the notices per second of a send to PUSH_RATE_SUBS (2,000)
# subscriptions whose service answers at once, as plain JSON beside bodies
# encrypted for each subscription and signed with a VAPID key pair, with the
# cost of one encryption and one signature. PUSH_BENCH_PART=fanout or rate
# runs one part only. Uses the bench services (ERP_BENCH_PG_PORT,
# ERP_BENCH_REDIS_PORT).
#
#   bash bench/push.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
export ERP_BENCH_PG_PORT=${ERP_BENCH_PG_PORT:-55469}
export ERP_BENCH_REDIS_PORT=${ERP_BENCH_REDIS_PORT:-56429}
bash scripts/build.sh "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" --target bench_push bench_push_rate >/dev/null
bash scripts/services.sh start bench >/dev/null
eval "$(bash scripts/services.sh env bench)"
# The bench services' admin URL serves as the test helper's template source.
export TEST_DATABASE_URL="${DATABASE_URL%/*}/postgres?sslmode=disable"
part=${PUSH_BENCH_PART:-all}
status=0
if [ "$part" != rate ]; then
  "$BUILD_DIR/bench/bench_push" "${PUSH_BENCH_SUBS:-5000}" "${PUSH_BENCH_DELAY_MS:-6500}" \
    "${PUSH_BENCH_THREADS:-64}" || status=1
fi
if [ "$part" != fanout ]; then
  "$BUILD_DIR/bench/bench_push_rate" "${PUSH_RATE_SUBS:-2000}" "${PUSH_RATE_THREADS:-16}" \
    "${PUSH_RATE_ROUNDS:-3}" || status=1
fi
exit $status
