#!/usr/bin/env bash
# Creates the local administrator in the dev database once and prints how to sign in.
# The password is random per machine and kept in .data/dev/admin-password (0600).
# An account that exists is never changed (its password, role and active flag stay
# as they were set, e.g. through the reset flow); when the kept password no
# longer signs in, this says how to set a new one. Nothing here runs outside
# `make run` (and its smoke check, on the fault profile).
set -euo pipefail
cd "$(dirname "$0")/.."
PROFILE=${ERP_RUN_PROFILE:-dev}
eval "$(bash scripts/services.sh env "$PROFILE")"
EMAIL=${LOCAL_ADMIN_EMAIL:-admin@localhost.test}
PW_FILE=.data/$PROFILE/admin-password
# Where the server answers (scripts/run.sh sets it from APP_HOST and APP_PORT).
BASE=${ERP_RUN_URL:-http://127.0.0.1:${APP_PORT:-8080}}
PSQL=(psql "$DATABASE_URL" -X -q -tA -v ON_ERROR_STOP=1)

if ! "${PSQL[@]}" -c "SELECT to_regclass('public.users') IS NOT NULL" 2>/dev/null | grep -q t; then
  echo "run: the users table does not exist yet; no local administrator created" >&2
  exit 0
fi

created=no
if [ "$("${PSQL[@]}" -v email="$EMAIL" <<<"SELECT count(*) FROM users WHERE email = :'email'")" = 0 ]; then
  mkdir -p "$(dirname "$PW_FILE")"
  (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$PW_FILE")
  HASH=$(/usr/bin/python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$(cat "$PW_FILE")")
  # DO NOTHING: an account made meanwhile (another make run) is kept as it is.
  if [ -n "$("${PSQL[@]}" -v email="$EMAIL" -v hash="$HASH" <<'SQL'
INSERT INTO users (name, email, email_verified_at, password, role, is_active)
VALUES ('Local Administrator', :'email', now(), :'hash', 'admin', true)
ON CONFLICT (email) DO NOTHING
RETURNING id;
SQL
)" ]; then created=yes; fi
fi

PASSWORD=$(cat "$PW_FILE" 2>/dev/null || true)
status=000
if [ -n "$PASSWORD" ]; then
  body=$(/usr/bin/python3 -c 'import json,sys; print(json.dumps({"email": sys.argv[1], "password": sys.argv[2]}))' "$EMAIL" "$PASSWORD")
  answer=$(curl -sS -m 10 -w '\n%{http_code}' -X POST "$BASE/api/v1/auth/login" \
    -H 'Content-Type: application/json' -d "$body" 2>/dev/null || true)
  status=${answer##*$'\n'}
  # The check's own session ends at once.
  token=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["data"]["token"])' \
    "${answer%$'\n'*}" 2>/dev/null || true)
  if [ -n "$token" ]; then
    curl -sS -m 10 -o /dev/null -X POST "$BASE/api/v1/auth/logout" -H "Authorization: Bearer $token" || true
  fi
fi

if [ "$status" = 200 ]; then
  [ $created = yes ] && what="created" || what="kept as it is"
  cat <<MSG

  Local administrator $EMAIL ($what). Sign in with:
    curl -s -X POST $BASE/api/v1/auth/login \\
      -H 'Content-Type: application/json' \\
      -d '{"email":"$EMAIL","password":"$PASSWORD"}'
  then send the returned token as "Authorization: Bearer <token>".
  API reference: $BASE/docs

MSG
  exit 0
fi

cat <<MSG

  Local administrator $EMAIL exists and is kept as it is, but the password in
  $PW_FILE does not sign in (HTTP $status: changed since, disabled, or no longer an
  administrator). Sign in with the password you set, or set a new one:
    curl -s -X POST $BASE/api/v1/auth/forgot-password \\
      -H 'Content-Type: application/json' -d '{"email":"$EMAIL"}'
  The mail with the reset link lands in .data/$PROFILE/mail/; then
    curl -s -X POST $BASE/api/v1/auth/reset-password \\
      -H 'Content-Type: application/json' -d '{"token":"<token of the link>","password":"<new password>"}'
  and keep the new password in $PW_FILE so that \`make run\` shows it.
  API reference: $BASE/docs

MSG
