#!/usr/bin/env bash
# make drill-restore: a restore drill on the volume dataset (bench/volume.sh's
# template, BENCH_VOLUME_SCALE scales it) with scripts/backup.sh (pgBackRest).
#
# On a clone of the dataset in the volume cluster, archiving its WAL: a full
# backup, writes, a snapshot at a time T, writes (one of them an invoice
# payment through the server with an Idempotency-Key), a differential backup,
# writes; then a restore to T into a new cluster, and the server started on it
# with the Redis the payment was answered from. It fails on a row written after
# T, a count that differs from the snapshot at T, a money or stock invariant
# broken at T or after the restore (tests/fault/money_invariants.sql), a
# file that a restored row names and the restored UPLOAD_DIR lacks, and a
# retried key answered with an effect the restore lacks. Prints the backups'
# sizes and times and the restore's time, beside the aim (a year's dataset
# restored and ready in <= 10 minutes).
#
#   make drill-restore
#   BENCH_VOLUME_SCALE=0.02 bash bench/drill_restore.sh [BUILD_DIR]   # a quick trial
#
# Uses the volume services (ERP_VOLUME_PG_PORT, ERP_VOLUME_REDIS_PORT) and a port
# for the restored cluster (ERP_DRILL_PG_PORT, 55489); keeps its repository and
# the restored cluster under .data/restore-drill until the next run.
# DRILL_TAKE_TEMPLATE=1 takes the kept template itself instead of a copy: about
# half the disk at a year's scale (the full backup holds one dataset, not two),
# and the next run seeds it again.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
OUT=${DRILL_OUT:-"$ROOT/.data/restore-drill/out"}
DRILL="$ROOT/.data/restore-drill"
RESTORE_PORT=${ERP_DRILL_PG_PORT:-55489}
N=${DRILL_ROWS:-200}

# The dataset: built once and kept (bench/volume.sh's cache); the services stay up.
VOLUME_SEED_ONLY=1 VOLUME_KEEP=1 bash bench/volume.sh "$BUILD_DIR"

BENCH_NAME="restore drill"
BENCH_PROFILE=volume
BENCH_KEEP=${VOLUME_KEEP:-0}
RUN_DB=drill_run
TEMPLATE=${VOLUME_TEMPLATE:-volume_tpl}
EMAIL=dash-admin@bench.example.com
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh
PG_BIN=/usr/lib/postgresql/15/bin
VOLUME_PG="$ROOT/.data/bench/volume/pg"
RESTORED="$DRILL/restored"

as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
restored_stop() {
  if [ -f "$RESTORED/PG_VERSION" ]; then
    as_pg "$PG_BIN/pg_ctl" -D "$RESTORED" -m fast -w stop >/dev/null 2>&1 || true
  fi
}
export BACKUP_STANZA=drill BACKUP_CONF="$DRILL/pgbackrest.conf" BACKUP_REPO="$DRILL/repo"
export BACKUP_SPOOL="$DRILL/spool" BACKUP_ARCHIVE_TIMEOUT=10 BACKUP_PROCESS_MAX=${BACKUP_PROCESS_MAX:-4}
export PGDATA="$VOLUME_PG/data" PGPORT="$PG_PORT" PGSOCKET="$VOLUME_PG/run"
export UPLOAD_DIR="$DRILL/uploads"
drill_end() {
  stop_server
  restored_stop
  # Archiving off again: the volume bench measures without it.
  if [ -f "$BACKUP_CONF" ]; then
    bash scripts/backup.sh deconfigure >/dev/null 2>&1 || true
    bash scripts/services.sh restart-pg volume >/dev/null 2>&1 || true
  fi
  "${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS $RUN_DB WITH (FORCE)" >/dev/null 2>&1 || true
  cleanup
}
trap drill_end EXIT

bash scripts/backup.sh install >/dev/null
restored_stop
rm -rf "$DRILL/repo" "$DRILL/spool" "$RESTORED" "$DRILL/uploads" "$DRILL/restored_uploads" "$BACKUP_CONF"
mkdir -p "$DRILL" "$UPLOAD_DIR"
[ "$(id -u)" -ne 0 ] || chown postgres: "$DRILL"

if [ "${DRILL_TAKE_TEMPLATE:-0}" = 1 ]; then
  "${ADMIN_PSQL[@]}" -c "DROP DATABASE IF EXISTS $RUN_DB" -c "ALTER DATABASE \"$TEMPLATE\" RENAME TO $RUN_DB"
  RUN_PSQL=(psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$RUN_DB")")
else
  clone_run "$TEMPLATE"
fi
new_password "$EMAIL"
bash scripts/backup.sh configure >/dev/null
bash scripts/services.sh restart-pg volume >/dev/null
bash scripts/backup.sh init >/dev/null
repo_size() { du -sb "$BACKUP_REPO/backup" | cut -f1; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f MB", b / 1048576}'; }

# A batch of writes tagged TAG: customers, and payment proofs whose files are
# written to UPLOAD_DIR first, as the upload route does before a row names them.
writes() { # tag
  local tag=$1 ids id
  "${RUN_PSQL[@]}" -c "INSERT INTO customers (code, name)
    SELECT 'DRILL-$tag-' || i, 'Drill $tag ' || i FROM generate_series(1, $N) i" >/dev/null
  ids=$("${RUN_PSQL[@]}" -tAc "SELECT id FROM payments WHERE proof_url IS NULL ORDER BY id LIMIT 20")
  for id in $ids; do
    head -c 2048 /dev/urandom >"$UPLOAD_DIR/drill-$tag-$id.jpg"
  done
  sync "$UPLOAD_DIR"
  for id in $ids; do
    "${RUN_PSQL[@]}" -c "UPDATE payments SET proof_url = '/uploads/drill-$tag-$id.jpg' WHERE id = $id" >/dev/null
  done
}

COUNTED="customers sales_orders sales_order_items invoices payments stocks stock_movements journal_entries"
counts() { # psql...
  local t q=""
  for t in $COUNTED; do q="$q${q:+ UNION ALL }SELECT '$t', count(*) FROM $t"; done
  "$@" -tA -F' ' -c "$q" | sort
}

t0=$(date +%s)
bash scripts/backup.sh full >"$OUT/full.log"
FULL_S=$(($(date +%s) - t0))
FULL_B=$(repo_size)
writes before
counts "${RUN_PSQL[@]}" >"$OUT/counts_at_t"
"${RUN_PSQL[@]}" -tA -f tests/fault/money_invariants.sql | sort >"$OUT/breaches_at_t"
T=$("${RUN_PSQL[@]}" -tAc "SELECT clock_timestamp()")
sleep 1
writes after

# An invoice payment acknowledged after T, through the server and its Redis.
start_server "$RUN_DB"
bench_login "$EMAIL"
INVOICE=$("${RUN_PSQL[@]}" -tAc "SELECT id FROM invoices WHERE status = 'unpaid' AND remaining_amount >= 1
  ORDER BY id LIMIT 1")
KEY="drill-$(date +%s)-$$"
pay() {
  curl -sS -o "$OUT/pay.json" -w '%{http_code}' -X POST "$BASE/api/v1/invoices/$INVOICE/pay" \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -H "Idempotency-Key: $KEY" \
    -d '{"amount":1,"payment_method":"transfer","reference_number":"DRILL"}'
}
FIRST=$(pay)
stop_server
[ "$FIRST" = 200 ] || echo "restore drill: the payment after T answered $FIRST: $(head -c 300 "$OUT/pay.json")"

t0=$(date +%s)
bash scripts/backup.sh diff >"$OUT/diff.log"
DIFF_S=$(($(date +%s) - t0))
DIFF_B=$(($(repo_size) - FULL_B))
writes last
bash scripts/backup.sh uploads
# The WAL up to now reaches the archive (the restore needs what covers T).
"${ADMIN_PSQL[@]}" -c "SELECT pg_switch_wal()" >/dev/null
as_pg pgbackrest --config="$BACKUP_CONF" --stanza=drill check >/dev/null

# ---- the restore --------------------------------------------------------------
t0=$(date +%s)
# The whole cluster: a database left out (--db-include) is restored as zeroed
# files, and WAL that touches it after the backup (autovacuum) stops the
# replay with "WAL contains references to invalid pages".
bash scripts/backup.sh restore "$T" "$RESTORED" "$DRILL/restored_uploads" >"$OUT/restore.log"
as_pg mkdir -p "$DRILL/run"
as_pg "$PG_BIN/pg_ctl" -D "$RESTORED" -l "$DRILL/restored.log" -w -t 3600 \
  -o "-p $RESTORE_PORT -k $DRILL/run -c archive_mode=off" start >/dev/null
until [ "$(psql -X -tA -h 127.0.0.1 -p "$RESTORE_PORT" -U postgres -d postgres -c 'SELECT NOT pg_is_in_recovery()' 2>/dev/null)" = t ]; do
  if ! as_pg "$PG_BIN/pg_ctl" -D "$RESTORED" status >/dev/null 2>&1; then
    echo "restore drill: FAIL  the restored cluster stopped during recovery:" >&2
    tail -5 "$DRILL/restored.log" >&2
    exit 1
  fi
  sleep 0.5
done
R_URL="postgres://postgres@127.0.0.1:$RESTORE_PORT/$RUN_DB?sslmode=disable"
R_PSQL=(psql -X -q -v ON_ERROR_STOP=1 "$R_URL")
export UPLOAD_DIR="$DRILL/restored_uploads"
start_server_at "$R_URL" "$OUT/server.log" "$BENCH_NAME"
for _ in $(seq 1 600); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$BASE/ready")" = 200 ] && break
  sleep 0.5
done
RESTORE_S=$(($(date +%s) - t0))

# ---- the checks ----------------------------------------------------------------
FAILED=0
check() { # what ok
  if [ "$2" = ok ]; then echo "restore drill: ok    $1"; else echo "restore drill: FAIL  $1: $2"; FAILED=1; fi
}
after=$("${R_PSQL[@]}" -tAc "SELECT count(*) FROM customers WHERE code LIKE 'DRILL-after-%' OR code LIKE 'DRILL-last-%'")
before=$("${R_PSQL[@]}" -tAc "SELECT count(*) FROM customers WHERE code LIKE 'DRILL-before-%'")
check "no row written after T" "$([ "$after" = 0 ] && echo ok || echo "$after rows of after T")"
check "the rows written before T" "$([ "$before" = "$N" ] && echo ok || echo "$before of $N")"
counts "${R_PSQL[@]}" >"$OUT/counts_restored"
check "counts equal the snapshot at T" \
  "$(diff "$OUT/counts_at_t" "$OUT/counts_restored" >/dev/null && echo ok || diff "$OUT/counts_at_t" "$OUT/counts_restored" | grep '^[<>]' | paste -sd' ')"
"${R_PSQL[@]}" -tA -f tests/fault/money_invariants.sql | sort >"$OUT/breaches_restored"
breaches() { # file
  if [ -s "$1" ]; then echo "$(wc -l <"$1") breaches: $(head -3 "$1" | paste -sd';')"; else echo ok; fi
}
check "money and stock invariants at T" "$(breaches "$OUT/breaches_at_t")"
check "money and stock invariants after the restore" "$(breaches "$OUT/breaches_restored")"
missing=0
while read -r url; do
  [ -f "$UPLOAD_DIR/${url#/uploads/}" ] || missing=$((missing + 1))
done < <("${R_PSQL[@]}" -tAc "SELECT proof_url FROM payments WHERE proof_url LIKE '/uploads/%'
  UNION ALL SELECT received_proof_url FROM sales_orders WHERE received_proof_url LIKE '/uploads/%'")
check "every upload a row names" "$([ "$missing" = 0 ] && echo ok || echo "$missing files missing")"
bench_login "$EMAIL"
AGAIN=$(pay)
paid_restored=$("${R_PSQL[@]}" -tAc "SELECT paid_amount FROM invoices WHERE id = $INVOICE")
paid_answered=$(/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d.get("data",{}).get("paid_amount",""))' "$OUT/pay.json" 2>/dev/null || true)
differs=$(/usr/bin/python3 -c 'import sys; print(int(float(sys.argv[1]) != float(sys.argv[2])))' \
  "${paid_answered:-0}" "${paid_restored:-0}")
if [ "${AGAIN:0:1}" = 2 ] && [ -n "$paid_answered" ] && [ "$differs" = 1 ]; then
  check "a retried key" "answered $AGAIN with paid_amount $paid_answered; the restored invoice has $paid_restored"
else
  check "a retried key" ok
fi

echo "restore drill: scale ${BENCH_VOLUME_SCALE:-1.0}; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "restore drill: dataset $("${ADMIN_PSQL[@]}" -tAc "SELECT pg_size_pretty(pg_database_size('$RUN_DB'))"), cluster $("${ADMIN_PSQL[@]}" -tAc "SELECT pg_size_pretty(sum(pg_database_size(oid))) FROM pg_database")"
echo "restore drill: full backup $(mb "$FULL_B") in $FULL_S s; differential $(mb "$DIFF_B") in $DIFF_S s"
echo "restore drill: restored to T and ready in $RESTORE_S s (aim: a year's dataset <= 600 s)"
exit $FAILED
