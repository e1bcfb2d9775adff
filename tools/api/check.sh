#!/usr/bin/env bash
# The API document's checks (a step of scripts/test.sh, after CTest):
#   1. redocly lint and spectral lint, failing on any problem, warnings included;
#   2. a TypeScript client generated from the document, type-checked with
#      tsc --strict, run against the real server binary;
#   3. every answer the black-box tests and that client received, checked
#      against the document (validate-exchanges.mjs).
# Usage: tools/api/check.sh BUILD_DIR RECORD_DIR; needs the test services'
# TEST_DATABASE_URL and TEST_REDIS_URL. The npm packages are the pinned ones of
# package-lock.json, installed (npm ci) when missing or changed.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-build}
RECORD_DIR=${2:?record directory}
case $BUILD_DIR in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
case $RECORD_DIR in /*) ;; *) RECORD_DIR="$ROOT/$RECORD_DIR" ;; esac
SERVER_BIN=${ERP_SERVER_BIN:-$BUILD_DIR/cmd/server/erp_server}
TOOLS="$ROOT/tools/api"
DOC="$ROOT/docs/openapi.yaml"
cd "$TOOLS" || exit 1
export NO_UPDATE_NOTIFIER=1 REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true

# 0. The pinned packages: reinstalled only when the lock file changed.
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "api: npm ci"
  npm ci --no-audit --no-fund --loglevel=error || exit 1
  cp package-lock.json "$stamp"
fi
bin=node_modules/.bin
status=0
fail() { echo "api: FAILED: $*" >&2; status=1; }

# 1. The linters.
lint=$("$bin/redocly" lint "$DOC" --config redocly.yaml --format=json 2>/dev/null)
problems=$(node -e 'const r=JSON.parse(require("fs").readFileSync(0,"utf8"));
  for (const p of r.problems) console.log(`${p.severity} ${p.ruleId}: ${p.message} (${p.location[0].pointer})`);' <<<"$lint") ||
  problems="redocly lint gave no report"
if [ -n "$problems" ]; then
  echo "$problems"
  fail "redocly lint"
else
  echo "api: redocly lint: no problems"
fi
if "$bin/spectral" lint "$DOC" --ruleset .spectral.yaml --fail-severity=warn -f text -q; then
  echo "api: spectral lint: no problems"
else
  fail "spectral lint"
fi

# 2. The generated client: types, a strict type check, then a run against the server.
mkdir -p client/generated out
# The generator lints as redocly lint does (redocly-typescript.yaml); any
# warning it prints fails the step, so a user's generated client has none.
gen_clean() {
  local gen
  gen=$("$bin/openapi-typescript" "$DOC" --redocly redocly-typescript.yaml \
    -o client/generated/api.d.ts 2>&1) || { echo "$gen"; return 1; }
  if grep -q '⚠' <<<"$gen"; then
    echo "$gen"
    echo "api: FAILED: openapi-typescript printed warnings" >&2
    return 1
  fi
}
if gen_clean && "$bin/tsc" -p client/tsconfig.json; then
  source "$TOOLS/server.sh"
  mkdir -p "$RECORD_DIR"
  work=$(mktemp -d /tmp/erp-api-check-XXXXXX)
  if start_api_server "$work"; then
    ERP_API_RECORD="$RECORD_DIR" node out/client/main.js "$BASE" "$ADMIN_EMAIL" "$ADMIN_PASSWORD" ||
      { tail -20 "$work/server.log"; fail "the generated client's run"; }
  else
    fail "the server for the generated client"
  fi
  stop_api_server
  rm -rf "$work"
else
  fail "the generated client does not type-check"
fi

# 3. Every recorded answer against the document.
node validate-exchanges.mjs "$DOC" "$RECORD_DIR" || fail "answers off the document"
exit $status
