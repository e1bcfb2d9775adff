#!/usr/bin/env bash
# Backups and point-in-time recovery of the server's PostgreSQL cluster with
# pgBackRest (Debian's package), and of UPLOAD_DIR beside it. README section
# "Backups and restore" gives the schedule and the restore step by step.
#
#   scripts/backup.sh install             pgBackRest from Debian (idempotent)
#   scripts/backup.sh configure           write $BACKUP_CONF; set the cluster's WAL archiving
#                                         (ALTER SYSTEM; archive_mode needs a restart once)
#   scripts/backup.sh init                create the stanza and check that WAL reaches the archive
#   scripts/backup.sh full|diff           a full or a differential backup, then the uploads
#   scripts/backup.sh uploads             copy UPLOAD_DIR's new and changed files into the repository
#   scripts/backup.sh info                the backups held and the archived WAL range
#   scripts/backup.sh restore TIME DIR [UPLOADS]
#                                         a new cluster in DIR (empty or absent) as it was at
#                                         TIME ("2026-12-18 02:15:00+00"), promoted at the end;
#                                         the uploads copied into UPLOADS when given
#   scripts/backup.sh deconfigure         archiving off again (ALTER SYSTEM RESET)
#
# Settings (environment), with their defaults:
#   BACKUP_STANZA=erp                     the stanza (one per cluster)
#   BACKUP_CONF=/etc/pgbackrest/pgbackrest.conf
#   BACKUP_REPO=/var/lib/pgbackrest       the repository: put it on another disk or host
#   BACKUP_SPOOL=/var/spool/pgbackrest    the asynchronous archiving's queue
#   BACKUP_RETENTION_FULL=2               full backups kept (with their differentials and WAL)
#   BACKUP_PROCESS_MAX=4                  parallel compression and transfer
#   BACKUP_ARCHIVE_TIMEOUT=60             seconds: the most a quiet cluster waits to archive a WAL segment
#   PGDATA (required for configure), PGPORT=5432, PGSOCKET=/var/run/postgresql
#   BACKUP_OS_USER=postgres               the user that runs PostgreSQL and pgBackRest
#   UPLOAD_DIR                            the server's upload folder (absolute)
#   BACKUP_RESTORE_OPTS                   more options of pgbackrest restore (not --db-include:
#                                         WAL that touches a database left out stops the replay)
set -euo pipefail

STANZA=${BACKUP_STANZA:-erp}
CONF=${BACKUP_CONF:-/etc/pgbackrest/pgbackrest.conf}
REPO=${BACKUP_REPO:-/var/lib/pgbackrest}
SPOOL=${BACKUP_SPOOL:-/var/spool/pgbackrest}
RETENTION=${BACKUP_RETENTION_FULL:-2}
PROCESS_MAX=${BACKUP_PROCESS_MAX:-4}
ARCHIVE_TIMEOUT=${BACKUP_ARCHIVE_TIMEOUT:-60}
PGPORT=${PGPORT:-5432}
PGSOCKET=${PGSOCKET:-/var/run/postgresql}
OS_USER=${BACKUP_OS_USER:-postgres}

fail() { echo "backup: $*" >&2; exit 1; }

# pgBackRest and PostgreSQL's files belong to the cluster's user.
as_pg() {
  if [ "$(id -un)" = "$OS_USER" ]; then "$@"; else runuser -u "$OS_USER" -- "$@"; fi
}
pgbr() { as_pg pgbackrest --config="$CONF" --stanza="$STANZA" "$@"; }
psql_pg() { as_pg psql -X -q -v ON_ERROR_STOP=1 -h "$PGSOCKET" -p "$PGPORT" -U postgres -d postgres "$@"; }

owned_dir() { # dir: created, the cluster user's, private
  mkdir -p "$1"
  [ "$(id -u)" -ne 0 ] || chown "$OS_USER": "$1"
  chmod 750 "$1"
}

copy_uploads() { # from to
  [ -d "$1" ] || { echo "backup: no upload folder $1; nothing copied"; return 0; }
  mkdir -p "$2"
  # Keys are never reused for other content: new and changed files are copied,
  # none removed, so a restore to any earlier time finds every file its rows name.
  cp -a -u "$1/." "$2/"
}

case "${1:-}" in
  install)
    command -v pgbackrest >/dev/null && exit 0
    apt-get install -y --no-install-recommends pgbackrest
    ;;
  configure)
    [ -n "${PGDATA:-}" ] || fail "PGDATA is not set (the cluster's data folder)"
    command -v pgbackrest >/dev/null || fail "pgbackrest missing (scripts/backup.sh install)"
    owned_dir "$REPO"
    owned_dir "$SPOOL"
    mkdir -p "$(dirname "$CONF")"
    cat >"$CONF" <<EOF
# written by scripts/backup.sh configure
[global]
repo1-path=$REPO
repo1-retention-full=$RETENTION
compress-type=lz4
process-max=$PROCESS_MAX
archive-async=y
spool-path=$SPOOL
start-fast=y
log-level-console=warn
log-level-file=off

[$STANZA]
pg1-path=$PGDATA
pg1-port=$PGPORT
pg1-socket-path=$PGSOCKET
EOF
    chmod 644 "$CONF"
    psql_pg -c "ALTER SYSTEM SET wal_level = 'replica'" \
      -c "ALTER SYSTEM SET archive_mode = 'on'" \
      -c "ALTER SYSTEM SET archive_command = 'pgbackrest --config=$CONF --stanza=$STANZA archive-push %p'" \
      -c "ALTER SYSTEM SET archive_timeout = '$ARCHIVE_TIMEOUT'" \
      -c "SELECT pg_reload_conf()" >/dev/null
    echo "backup: $CONF written; restart PostgreSQL once if archive_mode was off, then scripts/backup.sh init"
    ;;
  init)
    pgbr stanza-create
    pgbr check
    echo "backup: stanza $STANZA ready; WAL reaches $REPO"
    ;;
  full|diff)
    t0=$(date +%s)
    pgbr --type="$1" backup
    echo "backup: $1 backup in $(($(date +%s) - t0)) s"
    if [ -n "${UPLOAD_DIR:-}" ]; then copy_uploads "$UPLOAD_DIR" "$REPO/uploads"; fi
    ;;
  uploads)
    [ -n "${UPLOAD_DIR:-}" ] || fail "UPLOAD_DIR is not set"
    copy_uploads "$UPLOAD_DIR" "$REPO/uploads"
    ;;
  info)
    pgbr info
    ;;
  restore)
    [ $# -ge 3 ] || fail "usage: scripts/backup.sh restore TIME DIR [UPLOADS]"
    target_time=$2 dir=$3 uploads=${4:-}
    if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then fail "$dir is not empty"; fi
    owned_dir "$dir"
    chmod 700 "$dir"
    t0=$(date +%s)
    # The restored cluster archives nothing until it is made the primary on
    # purpose: a second writer into the same stanza would fork its history.
    pgbr --pg1-path="$dir" --type=time --target="$target_time" --target-action=promote \
      --archive-mode=off ${BACKUP_RESTORE_OPTS:-} restore
    echo "backup: restored to $target_time into $dir in $(($(date +%s) - t0)) s; start it with pg_ctl"
    if [ -n "$uploads" ]; then copy_uploads "$REPO/uploads" "$uploads"; fi
    ;;
  deconfigure)
    psql_pg -c "ALTER SYSTEM RESET archive_mode" -c "ALTER SYSTEM RESET archive_command" \
      -c "ALTER SYSTEM RESET archive_timeout" -c "SELECT pg_reload_conf()" >/dev/null
    echo "backup: archiving settings reset; restart PostgreSQL to turn archive_mode off"
    ;;
  *)
    sed -n '2,30p' "$0" >&2
    exit 2
    ;;
esac
