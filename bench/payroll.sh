#!/usr/bin/env bash
# Payroll generation at scale: one month for PAYROLL_EMPLOYEES (5,000) active
# employees with 22 attendance rows each, first one run alone, then two runs of
# the same month at once (drafts rewritten). Prints each run's time beside the
# same statements run directly by pgbench on one connection (traced from
# PostgreSQL's log), and the statements per employee. Figures are printed,
# never asserted.
#
#   bash bench/payroll.sh [BUILD_DIR]
#   PAYROLL_EMPLOYEES=500 bash bench/payroll.sh     # a quick check
#
# The template database (migrated by the server, then loaded below) is kept
# while the bench services run (PAYROLL_KEEP=1 leaves them running, so a
# second run skips the load). Uses the bench services (ERP_BENCH_PG_PORT,
# ERP_BENCH_REDIS_PORT): not beside another bench script of the same checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${1:-build}
EMPLOYEES=${PAYROLL_EMPLOYEES:-5000}
OUT="$ROOT/.data/bench/payroll-out"
BODY='{"period_month":9,"period_year":2026}'

BENCH_NAME="payroll bench"
BENCH_KEEP=${PAYROLL_KEEP:-0}
SERVER_ENV=(LOG_LEVEL=warn)
# shellcheck source=bench/bench_server.sh
source bench/bench_server.sh

TEMPLATE="payroll_tpl_$EMPLOYEES"
EMAIL=payroll-admin@bench.example.com
RUN_DB=payroll_run
if new_template "$TEMPLATE" "$EMPLOYEES employees, 22 days each"; then
  psql -X -q -v ON_ERROR_STOP=1 "$(db_url "$TEMPLATE")" -v n="$EMPLOYEES" -v admin_email="$EMAIL" \
    -v hash="$UNUSABLE_HASH" -f bench/payroll_seed.sql
fi
clone_run "$TEMPLATE"
new_password "$EMAIL"
start_server "$RUN_DB"
bench_login "$EMAIL"

generate() { # answer file; prints the seconds taken
  curl -fsS -o "$1" -w '%{time_total}' -X POST "$BASE/api/v1/hr/payrolls" \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d "$BODY"
}

# The first run alone, traced: its statements become the pgbench script.
"${ADMIN_PSQL[@]}" -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
sleep 0.3
"${RUN_PSQL[@]}" -c "SELECT 'bench-trace-begin:PAY-run'" >/dev/null
ALONE=$(generate "$OUT/answer.json")
sleep 0.3
"${RUN_PSQL[@]}" -c "SELECT 'bench-trace-end:PAY-run'" >/dev/null
"${ADMIN_PSQL[@]}" -c "ALTER SYSTEM RESET log_statement" -c "SELECT pg_reload_conf()" >/dev/null
STMTS=$(/usr/bin/python3 bench/trace2pgbench.py "$PG_LOG" PAY-run "$OUT/PAY-run.sql")
WRITTEN=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["data"]))' "$OUT/answer.json")

# Two runs of the same month at once (the drafts are rewritten).
T0=$(date +%s.%N)
generate "$OUT/answer-a.json" >"$OUT/a.s" &
A=$!
generate "$OUT/answer-b.json" >"$OUT/b.s" &
B=$!
wait "$A" "$B"
T1=$(date +%s.%N)
TWO=$(awk -v a="$T0" -v b="$T1" 'BEGIN {printf "%.3f", b - a}')
PAYSLIPS=$("${RUN_PSQL[@]}" -tAc "SELECT count(*) || ' payslips of ' || count(DISTINCT employee_id) || ' employees' FROM payrolls")
stop_server

# The same statements straight through pgbench on one connection. A run has
# too many parameters for pgbench's command line, so they are written into
# the script as literals.
/usr/bin/python3 - "$OUT/PAY-run.sql" <<'PY'
import re, sys
path = sys.argv[1]
values = {}
for kv in open(path + ".defines", encoding="utf-8").read().split("\0"):
    if "=" in kv:
        k, v = kv.split("=", 1)
        values[k] = "'" + v.replace("'", "''") + "'"
sql = open(path, encoding="utf-8").read()
sql = re.sub(r":(s\d+p\d+)\b", lambda m: values.get(m.group(1), m.group(0)), sql)
open(path + ".literal", "w", encoding="utf-8").write(sql)
PY
SQL_S=$( (cd "$OUT" && pgbench -n -M simple -c 1 -t 1 -f "$OUT/PAY-run.sql.literal" \
  -h 127.0.0.1 -p "$PG_PORT" -U postgres payroll_run 2>&1) |
  awk '/latency average/ {printf "%.3f", $4 / 1000}')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
echo "payroll bench: $EMPLOYEES active employees, 22 attendance rows each;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %10s | %10s | %8s\n' case "server s" "SQL s" "x SQL"
printf '%-34s %10s | %10s | %8s\n' "one run ($WRITTEN written)" "$ALONE" "$SQL_S" "$(ratio "$ALONE" "$SQL_S")" | tee "$OUT/table.txt"
printf '%-34s %10s | %10s | %8s\n' "two runs at once (wall)" "$TWO" "" "" | tee -a "$OUT/table.txt"
echo "  statements per employee: $(awk -v s="$STMTS" -v n="$EMPLOYEES" 'BEGIN {printf "%.2f", s / n}') ($STMTS in the run); $PAYSLIPS afterwards"
echo "payroll bench: traced SQL and pgbench output in $OUT"
