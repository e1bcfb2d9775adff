#!/usr/bin/env bash
# Creates (once) a local administrator in the dev database and prints how to sign in.
# The password is random per machine and kept in .data/dev/admin-password (0600);
# nothing here runs outside `make run` (and its smoke check, on the fault profile).
set -euo pipefail
cd "$(dirname "$0")/.."
PROFILE=${ERP_RUN_PROFILE:-dev}
eval "$(bash scripts/services.sh env "$PROFILE")"
EMAIL=${LOCAL_ADMIN_EMAIL:-admin@localhost.test}
PW_FILE=.data/$PROFILE/admin-password
PORT=${APP_PORT:-8080}

if ! psql "$DATABASE_URL" -tAc "SELECT to_regclass('public.users') IS NOT NULL" 2>/dev/null | grep -q t; then
  echo "run: the users table does not exist yet; no local administrator created" >&2
  exit 0
fi
if [ ! -s "$PW_FILE" ]; then
  umask 077
  head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$PW_FILE"
fi
PASSWORD=$(cat "$PW_FILE")
HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$PASSWORD")
psql "$DATABASE_URL" -q -v ON_ERROR_STOP=1 -v email="$EMAIL" -v hash="$HASH" <<'SQL' >/dev/null
INSERT INTO users (name, email, email_verified_at, password, role, is_active)
VALUES ('Local Administrator', :'email', now(), :'hash', 'admin', true)
ON CONFLICT (email) DO UPDATE
  SET password = EXCLUDED.password, role = 'admin', is_active = true, updated_at = now();
SQL
cat <<MSG

  Local administrator ready. Sign in with:
    curl -s -X POST http://127.0.0.1:$PORT/api/v1/auth/login \\
      -H 'Content-Type: application/json' \\
      -d '{"email":"$EMAIL","password":"$PASSWORD"}'
  then send the returned token as "Authorization: Bearer <token>".
  API reference: http://127.0.0.1:$PORT/docs

MSG
