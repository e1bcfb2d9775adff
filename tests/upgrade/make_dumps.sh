#!/usr/bin/env bash
# Regenerates the starting points of the in-place upgrade tests (run from the
# repository root, with the test services up: eval "$(scripts/services.sh env test)").
#
#   bash tests/upgrade/make_dumps.sh installation
#     The earlier installation: the 164 versions of migrations/ applied in
#     order, each in a transaction of its own, without the schema additions
#     and without any record in schema_migrations (it kept its own books).
#
#   bash tests/upgrade/make_dumps.sh build <erp_server of the earlier build>
#     A database migrated by an earlier build's server (the dumps kept here
#     come from commit 5f3bb23), started once with AUTO_MIGRATE on.
#
# Each writes <name>_schema.sql (pg_dump --schema-only) and <name>_rows.sql
# (the rows its migrations seeded, as INSERTs).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
admin="${TEST_DATABASE_URL:?TEST_DATABASE_URL is not set}"
db="upgrade_dump_$$"
url="${admin%%\?*}"
url="${url%/*}/$db"
psql_admin=(psql -X -q -v ON_ERROR_STOP=1 "$admin")

cleanup() { "${psql_admin[@]}" -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true; }
trap cleanup EXIT
"${psql_admin[@]}" -c "CREATE DATABASE $db TEMPLATE template0"

case "${1:-}" in
  installation)
    name=earlier_installation
    while read -r version; do
      [ -z "$version" ] || [[ "$version" == \#* ]] && continue
      files=()
      if [ -d "migrations/$version" ]; then
        while IFS= read -r f; do files+=(-f "$f"); done < <(LC_ALL=C ls -1 "migrations/$version"/*.sql 2>/dev/null || true)
      fi
      [ ${#files[@]} -eq 0 ] && continue
      psql -X -q -v ON_ERROR_STOP=1 -1 "$url" "${files[@]}" >/dev/null
    done < migrations/versions.txt
    ;;
  build)
    bin="${2:?name the erp_server binary of the earlier build}"
    redis="${TEST_REDIS_URL:?TEST_REDIS_URL is not set}"
    port=$(( 20000 + $$ % 20000 ))
    log="$(mktemp)"
    env -i PATH="$PATH" DATABASE_URL="$url" REDIS_URL="$redis" AUTO_MIGRATE=true PORT="$port" \
      APP_ENV=local UPLOAD_DIR="$(mktemp -d)" "$bin" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1 120); do
      grep -q '"msg":"migrations_applied","count":164' "$log" && break
      kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
      sleep 0.5
    done
    kill -TERM "$pid"; wait "$pid" || true
    grep -q '"msg":"migrations_applied","count":164' "$log" || { cat "$log" >&2; exit 1; }
    name=earlier_build
    ;;
  *) echo "usage: $0 installation | build <erp_server>" >&2; exit 2 ;;
esac

# Without the psql-only \restrict lines, so that any client can run them.
pg_dump --schema-only --no-owner --no-privileges "$url" | sed '/^\\\(un\)\?restrict /d' >"$here/${name}_schema.sql"
pg_dump --data-only --inserts --no-owner --no-privileges "$url" | sed '/^\\\(un\)\?restrict /d' >"$here/${name}_rows.sql"
echo "wrote $here/${name}_schema.sql and ${name}_rows.sql"
