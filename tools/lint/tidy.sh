#!/usr/bin/env bash
# The static checks of make test: silent catch blocks (tools/lint/silent_catch.py),
# log event names in snake_case (tools/lint/event_names.py)
# and clang-tidy 14 with the project's .clang-tidy, over the product code of
# an existing build (its compile_commands.json). Any finding fails.
#
# clang-tidy parses each unit with all its headers: a unity batch of about 16
# sources at a time. Over the whole tree that is more CPU than a test run can
# spare (see README), so by default only the batches holding a source
# changed since the merge base with main are checked (the work tree's
# changes too; on main itself, the last commit's). TIDY_ALL=1 checks every
# batch; TIDY_JOBS sets the parallel runs (nproc by default).
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
status=0
python3 tools/lint/silent_catch.py || status=1
python3 tools/lint/event_names.py || status=1

if ! command -v clang-tidy-14 >/dev/null 2>&1; then
  echo "tidy: clang-tidy-14 is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi
changed=()
if [ "${TIDY_ALL:-0}" != 1 ]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then base=HEAD~1; fi
  mapfile -t changed < <({ git diff --name-only "$base" -- cmd internal pkg
    git ls-files --others --exclude-standard -- cmd internal pkg; } |
    grep -E '\.(cpp|hpp)$' | sort -u)
  # A changed header: the sources beside it (its own .cpp) carry its checks.
  for f in "${changed[@]}"; do
    [[ $f == *.hpp && -f ${f%.hpp}.cpp ]] && changed+=("${f%.hpp}.cpp")
  done
  if [ ${#changed[@]} -eq 0 ]; then
    echo "tidy: no product source changed"
    exit $status
  fi
fi
mapfile -t units < <(python3 tools/lint/tidy_db.py "$BUILD_DIR" "$BUILD_DIR/tidy" "${changed[@]}")
if [ ${#units[@]} -eq 0 ]; then
  echo "tidy: no unit to check"
  exit $status
fi
echo "tidy: ${#units[@]} unit(s)"
log="$BUILD_DIR/tidy/findings.txt"
start=$SECONDS
printf '%s\n' "${units[@]}" |
  xargs -P "${TIDY_JOBS:-$(nproc)}" -n 1 clang-tidy-14 -p "$BUILD_DIR/tidy" --quiet \
    --extra-arg=-Wno-unknown-warning-option >"$log" 2>"$log.stderr" || true
echo "tidy: $((SECONDS - start)) s"
if grep -q ': \(warning\|error\): ' "$log"; then
  # One finding once, though several batches include its header.
  grep -A3 ': \(warning\|error\): ' "$log" | awk '!seen[$0]++' >&2
  echo "tidy: findings above" >&2
  status=1
fi
exit $status
