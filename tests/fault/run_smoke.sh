#!/usr/bin/env bash
# The `make run` smoke check: scripts/run.sh, as a new user starts it, serves on
# the services of the fault profile (wiped at start, never the dev data) with
# the stand-in rendering engine beside them. Its start log names the engine and
# its health; an invoice and a delivery order of 40 lines and a purchase order
# print through the engine as PDFs that pass `qpdf --check` and read as laid
# out: no two words overlap (`pdftotext -bbox`), the company, the number, the
# party and every line show in reading order (`pdftotext -layout`), and the
# lines that do not fit go on a second page under the header again; every
# seeded layout prints its sample data without overlapping words; the
# README's first business day runs as written (tests/fault/readme_walkthrough.py),
# twice on the same data; two processes behind haproxy (make run-multi) share
# their settings and answer every request with one of them killed;
# a second start keeps the local administrator's changed password; make run
# announces itself and a Ctrl-C ends it without an error, the services left
# running; a port in use or a refused setting ends it plainly; stopping the services (what `make stop` runs) stops the engine too. Run by
# tests/fault/run.sh, or alone:
#
#   bash tests/fault/run_smoke.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD_DIR=${1:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
WORK="$ROOT/.data/fault/smoke"

for tool in node qpdf pdftotext curl psql jq; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool missing (run scripts/deps.sh)" >&2; exit 1; }
done
[ -x "$BUILD_DIR/cmd/server/erp_server" ] || { echo "smoke: erp_server not built" >&2; exit 1; }

PASSED=0
FAILED=0
pass() { echo "PASS: $*"; PASSED=$((PASSED + 1)); }
fail() { echo "FAIL: $*"; FAILED=$((FAILED + 1)); }
expect() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

RUN_PID=""
cleanup() {
  if [ -n "$RUN_PID" ]; then
    kill -TERM "$RUN_PID" 2>/dev/null || true
    wait "$RUN_PID" 2>/dev/null || true
  fi
  bash scripts/services.sh stop fault >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash scripts/services.sh stop fault >/dev/null 2>&1 || true
rm -rf "$WORK" "$ROOT/.data/fault/admin-password"
mkdir -p "$WORK"
# make run-multi puts its two processes on PORT+1 and PORT+2: all three free,
# when chosen, lest a port of the ephemeral range already in use stop a process.
free_port_run() {
  /usr/bin/python3 -c '
import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close()
    try:
        for q in (p, p + 1, p + 2):
            t = socket.socket(); t.bind(("127.0.0.1", q)); t.close()
    except OSError:
        continue
    print(p); break'
}
PORT=$(free_port_run)
BASE="http://127.0.0.1:$PORT"

# As a user runs it: nothing of ours in its environment but the ports.
start_run() {  # start_run LOG: until its start is logged
  : >"$1"
  env -u QUIRELEAF_URL -u SMTP_HOST -u DATABASE_URL -u REDIS_URL \
    ERP_RUN_PROFILE=fault APP_PORT="$PORT" DEV_MAIL_PORT="$(free_port)" COMPANY_NAME="PT Smoke Sentosa" \
    bash scripts/run.sh "$BUILD_DIR" >"$1" 2>&1 &
  RUN_PID=$!
  for _ in $(seq 1 600); do
    grep -q "Rendering engine:" "$1" && break
    kill -0 "$RUN_PID" 2>/dev/null || break
    sleep 0.1
  done
}
start_run "$WORK/run.log"
eval "$(bash scripts/services.sh env fault)"
ENGINE=$QUIRELEAF_URL

start_log_names_engine() {
  grep -q "Rendering engine: $ENGINE (health check: answered)" "$WORK/run.log" &&
    grep '"render_engine"' "$WORK/run.log" | grep -q "\"url\":\"$ENGINE\"" &&
    grep '"render_engine"' "$WORK/run.log" | grep -q '"health":"ok"'
}
expect "the start log names the engine URL and its health" start_log_names_engine
# make run answers this machine only: its server binds 127.0.0.1, and the
# host's other addresses (when it has any) refuse the port.
listens_on_loopback_only() {
  local addr
  grep '"server_started"' "$WORK/run.log" | grep -q "\"addr\":\"127.0.0.1:$PORT\"" || return 1
  for addr in 127.0.0.2 $(hostname -I 2>/dev/null); do
    case $addr in *:*) addr="[$addr]" ;; esac
    if curl -sS -m 2 -o /dev/null "http://$addr:$PORT/health" 2>/dev/null; then
      echo "  answered on $addr"
      return 1
    fi
  done
}
expect "make run listens on 127.0.0.1 only" listens_on_loopback_only
if ! curl -fsS "$BASE/health" >/dev/null 2>&1; then
  fail "make run serves"
  tail -30 "$WORK/run.log"
  echo "smoke: $PASSED passed, $FAILED failed"
  exit 1
fi

PSQL=(psql -X -q -tA -v ON_ERROR_STOP=1 "$DATABASE_URL")
JSON='Content-Type: application/json'
PASSWORD=$(cat "$ROOT/.data/fault/admin-password" 2>/dev/null)
# sign_in PASSWORD: the administrator's sign-in answer, printed as "CODE BODY".
# The sign-in limiter counts per client address in whole minutes; this script
# and the README's steps sign in often from one address, so a 429 waits for
# the next minute once, as a user would.
sign_in() {
  local body out code
  body=$(/usr/bin/python3 -c 'import json,sys; print(json.dumps({"email": "admin@localhost.test", "password": sys.argv[1]}))' "$1")
  for _ in 1 2; do
    out=$(curl -sS -w '\n%{http_code}' -X POST "$BASE/api/v1/auth/login" -H "$JSON" -d "$body")
    code=${out##*$'\n'}
    [ "$code" = 429 ] || break
    sleep $((61 - 10#$(date +%S)))
  done
  printf '%s %s\n' "$code" "${out%$'\n'*}"
}
token_of() { sign_in "$1" | sed -n 's/^200 //p' | jq -r .data.token 2>/dev/null; }
TOKEN=$(token_of "$PASSWORD")
[ -n "$TOKEN" ] || { fail "the local administrator signs in"; exit 1; }
AUTH="Authorization: Bearer $TOKEN"

# The README's first business day, as written, on this server while it holds
# nothing else (its figures of the day are those of a new user's); then again
# on the same data, as a user trying it a second time, with the same answers.
# The second run finds what the first made: the same product, store, customer
# and cashier, none made twice.
readme_walkthrough() {  # readme_walkthrough NAME [EARLIER_NAME]
  /usr/bin/python3 tests/fault/readme_walkthrough.py README.md "$BASE" "$ROOT/.data/fault" \
    "$WORK/$1" ${2:+"$WORK/$2"} >"$WORK/$1.log" 2>&1
  local status=$?
  sed 's/^/  /' "$WORK/$1.log"
  return $status
}
expect "the README's first business day runs as written" readme_walkthrough readme
expect "the README's first business day runs again on the same data" readme_walkthrough readme-again readme

# What a first business day needs: products in stock, a customer, a supplier.
# Forty products, so that an order's documents run onto a second page; their
# codes are as wide as the delivery order's narrowest column allows.
LINES=40
"${PSQL[@]}" >/dev/null <<SQL || fail "seed rows"
INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
INSERT INTO products (code, name, unit_id, selling_price, purchase_price)
  SELECT 'SMK-1', 'Air Galon 19L', id, 20000, 15000 FROM units WHERE symbol = 'pcs';
INSERT INTO products (code, name, unit_id, selling_price, purchase_price)
  SELECT format('CET-20261218-%s', lpad(n::text, 3, '0')), format('Air Mineral Nomor %s', n), u.id, 1000 * n, 800 * n
  FROM units u, generate_series(1, $LINES) n WHERE u.symbol = 'pcs';
INSERT INTO warehouses (code, name, is_active) VALUES ('SMK-W', 'Gudang Smoke', true);
INSERT INTO customers (code, name) VALUES ('SMK-C', 'Toko Smoke');
INSERT INTO stocks (product_id, warehouse_id, quantity)
  SELECT p.id, w.id, 1000 FROM products p, warehouses w
  WHERE (p.code = 'SMK-1' OR p.code LIKE 'CET-%') AND w.code = 'SMK-W';
SQL
PRODUCT=$("${PSQL[@]}" -c "SELECT id FROM products WHERE code = 'SMK-1'")
WAREHOUSE=$("${PSQL[@]}" -c "SELECT id FROM warehouses WHERE code = 'SMK-W'")
CUSTOMER=$("${PSQL[@]}" -c "SELECT id FROM customers WHERE code = 'SMK-C'")
ORDER_ITEMS=$("${PSQL[@]}" -c "SELECT string_agg(format('{\"product_id\":%s,\"quantity\":2}', id), ',' ORDER BY code)
  FROM products WHERE code LIKE 'CET-%'")

post() {  # post PATH BODY: prints the answer's data.id
  curl -sS -X POST "$BASE$1" -H "$AUTH" -H "$JSON" -H "Idempotency-Key: smoke-$RANDOM-$RANDOM" \
    -d "$2" >"$WORK/last.json"
  /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data"]["id"])' \
    "$WORK/last.json" 2>/dev/null || { cat "$WORK/last.json" >&2; echo; }
}

SUPPLIER=$(post /api/v1/suppliers '{"name":"Pemasok Smoke","city":"Bandung","is_active":true}')
PO=$(post /api/v1/purchase-orders "{\"supplier_id\":${SUPPLIER:-0},\"warehouse_id\":$WAREHOUSE,\"order_date\":\"$(date +%F)\",\"items\":[{\"product_id\":$PRODUCT,\"quantity\":\"10\",\"unit_price\":\"15000\"}]}")
ORDER=$(post /api/v1/sales-orders "{\"customer_id\":$CUSTOMER,\"warehouse_id\":$WAREHOUSE,\"items\":[$ORDER_ITEMS]}")
curl -sS -o "$WORK/confirm.json" -X POST "$BASE/api/v1/sales-orders/${ORDER:-0}/confirm" \
  -H "$AUTH" -H "Idempotency-Key: smoke-confirm-$RANDOM" >/dev/null
# The confirm cascade raises the invoice and the delivery order after the
# commit: their ids, "INVOICE DO", once both are there.
raised() {  # raised ORDER
  local invoice="" delivery=""
  for _ in $(seq 1 100); do
    invoice=$("${PSQL[@]}" -c "SELECT min(id) FROM invoices WHERE sales_order_id = ${1:-0}")
    delivery=$("${PSQL[@]}" -c "SELECT min(id) FROM delivery_orders WHERE sales_order_id = ${1:-0}")
    [ -n "$invoice" ] && [ -n "$delivery" ] && break
    sleep 0.1
  done
  echo "$invoice $delivery"
}
read -r INVOICE DO <<<"$(raised "$ORDER")"

prints_pdf() {  # prints_pdf TEMPLATE ID
  local file="$WORK/$1.pdf" status
  [ -n "$2" ] || { echo "  no $1 document to print"; return 1; }
  status=$(curl -sS -o "$file" -w '%{http_code}' -H "$AUTH" \
    "$BASE/api/v1/reports/render?template=$1&id=$2&format=pdf")
  [ "$status" = 200 ] || { echo "  $1: HTTP $status $(head -c 300 "$file")"; return 1; }
  qpdf --check "$file" >"$WORK/$1.qpdf" 2>&1 || { cat "$WORK/$1.qpdf"; return 1; }
}
expect "a purchase order prints as a PDF that passes qpdf --check" prints_pdf po-print "$PO"
expect "an invoice prints as a PDF that passes qpdf --check" prints_pdf invoice-print "$INVOICE"
expect "a delivery order prints as a PDF that passes qpdf --check" prints_pdf do-print "$DO"

# Read as a person reads them. The order's lines, as printed: code, then name.
CHECK=(/usr/bin/python3 "$ROOT/tests/fault/pdf_layout_check.py")
mapfile -t LINE_TEXTS < <(for n in $(seq 1 "$LINES"); do
  printf 'CET-20261218-%03d\nAir Mineral Nomor %d\n' "$n" "$n"; done)
reads_as_laid_out() {  # reads_as_laid_out TEMPLATE PAGES TEXT...: PAGES pages, TEXTs in reading order
  local file="$WORK/$1.pdf" pages=$2
  shift 2
  [ -s "$file" ] || { echo "  $1 did not print"; return 1; }
  "${CHECK[@]}" overlap "$file" || return 1
  "${CHECK[@]}" order "$file" "$@" || return 1
  # A page after the first starts with the header again, then the lines.
  if [ "$pages" -gt 1 ]; then
    "${CHECK[@]}" order "$file@2" "PT Smoke Sentosa" "Kode" "CET-20261218-0" || return 1
  fi
  local got
  got=$("${CHECK[@]}" pages "$file")
  [ "$got" = "$pages" ] || { echo "  $1: $got pages, $pages expected"; return 1; }
}
INVOICE_NO=$("${PSQL[@]}" -c "SELECT invoice_number FROM invoices WHERE id = ${INVOICE:-0}")
DO_NO=$("${PSQL[@]}" -c "SELECT do_number FROM delivery_orders WHERE id = ${DO:-0}")
PO_NO=$("${PSQL[@]}" -c "SELECT po_number FROM purchase_orders WHERE id = ${PO:-0}")
expect "the invoice of $LINES lines reads as laid out, on two pages" reads_as_laid_out invoice-print 2 \
  "PT Smoke Sentosa" "FAKTUR PENJUALAN" "No: $INVOICE_NO" "Kepada Yth:" "Toko Smoke" \
  "Kode" "Nama Produk" "Subtotal" "${LINE_TEXTS[@]}" "Grand Total"
expect "the delivery order of $LINES lines reads as laid out, on two pages" reads_as_laid_out do-print 2 \
  "PT Smoke Sentosa" "SURAT JALAN" "No: $DO_NO" "Dikirim kepada:" "Toko Smoke" \
  "Kode" "Nama Barang" "Jumlah" "${LINE_TEXTS[@]}" "Total Nilai Barang"
expect "the purchase order reads as laid out" reads_as_laid_out po-print 1 \
  "PT Smoke Sentosa" "PESANAN PEMBELIAN" "No: $PO_NO" "Pemasok:" "Pemasok Smoke" \
  "Kode" "Nama Barang" "SMK-1" "Air Galon 19L" "Grand Total"

# Read for what they state: an order with fractional quantities, line and
# order discounts, 11 % tax and shipping, for a customer whose stored name is
# outside Latin-1, from a warehouse of its own; its invoice and delivery order,
# and a draft purchase order of 7.5 with a discount, tax and dates. Each
# document prints the stored customer, warehouse and address, every line's
# quantity, unit and amount as the API holds them, totals that add up to the
# grand total and equal the API's, and its page numbers.
NAME='Toko Ōtsuka Жук №5 福星'
"${PSQL[@]}" >/dev/null <<SQL || fail "seed the content rows"
INSERT INTO units (name, symbol) VALUES ('Galon Isi Ulang', 'gln') ON CONFLICT DO NOTHING;
INSERT INTO products (code, name, unit_id, selling_price, purchase_price)
  SELECT format('ISI-%s', n), format('Air Isi Ulang %s', n), (SELECT min(id) FROM units WHERE symbol = 'gln'), 18750.50, 15000
  FROM generate_series(1, 3) n;
INSERT INTO warehouses (code, name, is_active) VALUES ('ISI-W', 'Toko Pusat - Gudang', true);
INSERT INTO customers (code, name, address, phone) VALUES ('ISI-C', '$NAME', 'Jl. Kenanga No. 3, Bandung', '0812-3456-789');
INSERT INTO stocks (product_id, warehouse_id, quantity)
  SELECT p.id, w.id, 1000 FROM products p, warehouses w WHERE p.code LIKE 'ISI-%' AND w.code = 'ISI-W';
SQL
ISI_W=$("${PSQL[@]}" -c "SELECT id FROM warehouses WHERE code = 'ISI-W'")
ISI_C=$("${PSQL[@]}" -c "SELECT id FROM customers WHERE code = 'ISI-C'")
ISI_P=$("${PSQL[@]}" -c "SELECT string_agg(id::text, ' ' ORDER BY code) FROM products WHERE code LIKE 'ISI-%'")
read -r P1 P2 P3 <<<"$ISI_P"
ISI_ORDER=$(post /api/v1/sales-orders "{\"customer_id\":$ISI_C,\"warehouse_id\":$ISI_W,\"tax_percent\":\"11\",\"discount_amount\":\"5000\",\"shipping_cost\":\"15000\",\"shipping_address\":\"Jl. Melati No. 9, Bandung\",\"notes\":\"Antar sebelum jam 10\",\"items\":[{\"product_id\":${P1:-0},\"quantity\":\"2.5\",\"unit_price\":\"18750.50\",\"discount_percent\":\"10\"},{\"product_id\":${P2:-0},\"quantity\":\"3\",\"unit_price\":\"12000\"},{\"product_id\":${P3:-0},\"quantity\":\"1.25\",\"unit_price\":\"9999.99\",\"discount_percent\":\"5\"}]}")
curl -sS -o /dev/null -X POST "$BASE/api/v1/sales-orders/${ISI_ORDER:-0}/confirm" -H "$AUTH" -H "Idempotency-Key: smoke-isi-$RANDOM" >/dev/null
read -r ISI_INV ISI_DO <<<"$(raised "$ISI_ORDER")"
ISI_PO=$(post /api/v1/purchase-orders "{\"supplier_id\":${SUPPLIER:-0},\"warehouse_id\":$ISI_W,\"order_date\":\"$(date +%F)\",\"expected_date\":\"2031-01-20\",\"due_date\":\"2031-02-19\",\"tax_percent\":\"11\",\"discount_amount\":\"2500\",\"items\":[{\"product_id\":${P1:-0},\"quantity\":\"7.5\",\"unit_price\":\"15000\",\"discount\":\"1000\"}]}")
for doc in invoice-print:$ISI_INV do-print:$ISI_DO po-print:$ISI_PO; do
  curl -sS -o "$WORK/isi-${doc%%:*}.pdf" -H "$AUTH" "$BASE/api/v1/reports/render?template=${doc%%:*}&id=${doc#*:}&format=pdf"
done
# What each document must state, from the API's own records.
get() { curl -sS -H "$AUTH" "$BASE/api/v1/$1"; }
get "invoices/${ISI_INV:-0}" >"$WORK/isi-invoice.json"
get "sales-orders/${ISI_ORDER:-0}" >"$WORK/isi-order.json"
get "delivery-orders/${ISI_DO:-0}" >"$WORK/isi-do.json"
get "purchase-orders/${ISI_PO:-0}" >"$WORK/isi-po.json"
/usr/bin/python3 - "$WORK" "$NAME" <<'PY' || fail "the content specs of the three documents"
import json, sys
from decimal import Decimal, ROUND_HALF_UP
work, name = sys.argv[1], sys.argv[2]
data = lambda f: json.load(open(f"{work}/isi-{f}.json"))["data"]
whole = lambda v: int(Decimal(str(v)).quantize(Decimal(1), ROUND_HALF_UP))
rp = lambda v: "Rp " + f"{whole(v):,}".replace(",", ".")
qty = lambda v: format(Decimal(str(v)).normalize(), "f")
inv, order, dlv, po = data("invoice"), data("order"), data("do"), data("po")
units = {it["product_id"]: it.get("unit_symbol") or "gln" for it in order["items"]}
grand = whole(inv["total_amount"])
parts = {"Subtotal": whole(order["subtotal"]), "Diskon": whole(order["discount_amount"]),
         "PPN": whole(order["tax_amount"]), "Ongkos Kirim": whole(order["shipping_cost"])}
assert whole(inv["subtotal"]) == parts["Subtotal"] and whole(inv["tax_amount"]) == parts["PPN"], inv
def rounded(spec, rounding):
    """The rounding line prints only when there is a rounding."""
    if rounding:
        spec["totals"]["Pembulatan"] = rounding
    else:
        spec["absent"] = ["Pembulatan"]
    return spec
json.dump(rounded({
    "texts": [name, "Jl. Kenanga No. 3, Bandung", "0812-3456-789", order["so_number"]],
    "lines": [[it["product_code"], f"{qty(it['quantity'])} {units[it['product_id']]}", rp(it["subtotal"])]
              for it in inv["items"]],
    "totals": dict(parts, **{"Grand Total": grand, "Dibayar": whole(inv["paid_amount"]),
                             "Sisa Tagihan": grand - whole(inv["paid_amount"])}),
    "adds_up": [["+", "Subtotal"], ["-", "Diskon"], ["+", "PPN"], ["+", "Ongkos Kirim"], ["+", "Pembulatan"], "= Grand Total"],
}, grand - (parts["Subtotal"] - parts["Diskon"] + parts["PPN"] + parts["Ongkos Kirim"])), open(f"{work}/isi-invoice.spec", "w"))
lines = {it["product_code"]: it for it in inv["items"]}
json.dump({
    "texts": [name, "Toko Pusat - Gudang", "Jl. Melati No. 9, Bandung", "0812-3456-789",
              "Pengemudi", "(______________________)"],
    "lines": [[it["product_code"], qty(it["requested_quantity"]), units[it["product_id"]], rp(lines[it["product_code"]]["subtotal"])]
              for it in dlv["items"]],
    "totals": {"Total Nilai Barang": whole(sum(Decimal(str(it["subtotal"])) for it in inv["items"]))},
}, open(f"{work}/isi-do.spec", "w"))
pgrand = whole(po["total_amount"])
pparts = {"Subtotal": whole(po["subtotal"]), "Diskon": whole(po["discount_amount"]), "PPN": whole(po["tax_amount"])}
json.dump(rounded({
    "texts": ["PESANAN PEMBELIAN", "Status: Draf", "Toko Pusat - Gudang", "Tgl Diharapkan: 2031-01-20", "Jatuh Tempo: 2031-02-19"],
    "lines": [[it["product_code"], f"{qty(it['quantity'])} {it['unit_symbol']}", rp(it["discount"]), rp(it["subtotal"])] for it in po["items"]],
    "totals": dict(pparts, **{"Grand Total": pgrand}),
    "adds_up": [["+", "Subtotal"], ["-", "Diskon"], ["+", "PPN"], ["+", "Pembulatan"], "= Grand Total"],
}, pgrand - (pparts["Subtotal"] - pparts["Diskon"] + pparts["PPN"])), open(f"{work}/isi-po.spec", "w"))
PY
states_what_is_stored() {  # states_what_is_stored TEMPLATE SPEC
  [ -s "$WORK/isi-$1.pdf" ] || { echo "  $1 did not print"; return 1; }
  "${CHECK[@]}" content "$WORK/isi-$1.pdf" "$WORK/isi-$2.spec" || return 1
  "${CHECK[@]}" overlap "$WORK/isi-$1.pdf"
}
expect "the invoice states its customer, order, lines and totals as stored" states_what_is_stored invoice-print invoice
expect "the delivery order states its warehouse, address, lines and amounts as stored" states_what_is_stored do-print do
expect "the purchase order states its lines, discount, tax and dates" states_what_is_stored po-print po
no_approver() { ! pdftotext -layout "$WORK/isi-po-print.pdf" - | grep -q "Manager"; }
expect "a purchase order nobody approved names no approver" no_approver

# Every layout the migrations seed, in force, with its own sample data: no two words overlap.
samples_read_cleanly() {
  local code body bad=0 printed=0
  while IFS=$'\t' read -r code body; do
    printed=$((printed + 1))
    printf '%s' "$body" >"$WORK/sample.json"
    curl -fsS -o "$WORK/sample.pdf" -X POST --data-binary @"$WORK/sample.json" "$ENGINE/render" ||
      { echo "  $code: the engine refused its sample"; bad=1; continue; }
    "${CHECK[@]}" overlap "$WORK/sample.pdf" || { echo "  in $code"; bad=1; }
  done < <("${PSQL[@]}" -c "SELECT report_code || E'\t' || jsonb_build_object('template', template_data,
      'data', COALESCE(sample_data, '{}'), 'format', 'pdf')::text
    FROM (SELECT DISTINCT ON (report_code) * FROM report_templates WHERE status = 'active'
          ORDER BY report_code, version DESC) t")
  [ "$printed" -gt 0 ] || { echo "  no seeded layout found"; return 1; }
  return $bad
}
expect "every seeded layout prints its sample data without overlapping words" samples_read_cleanly

engine_health() {
  [ "$(curl -sS -o /dev/null -w '%{http_code}' -H "$AUTH" "$BASE/api/v1/reports/health")" = "$1" ]
}
expect "/reports/health answers 200 while the engine runs" engine_health 200

# make run again keeps the local administrator as it is: a password changed
# since is not reset, and the start says how to set a new one.
stop_run() {
  kill -TERM "$RUN_PID" 2>/dev/null
  wait "$RUN_PID" 2>/dev/null
  RUN_PID=""
}
signs_in() {  # signs_in PASSWORD
  [ "$(sign_in "$1" | cut -d' ' -f1)" = 200 ]
}
expect "the first make run creates the local administrator" \
  grep -q "Local administrator admin@localhost.test (created)" "$WORK/run.log"
ADMIN_ID=$("${PSQL[@]}" -c "SELECT id FROM users WHERE email = 'admin@localhost.test'")
NEW_PASSWORD="Changed-$RANDOM-Pw-$RANDOM"
curl -sS -o "$WORK/password.json" -X PUT "$BASE/api/v1/users/${ADMIN_ID:-0}" -H "$AUTH" -H "$JSON" \
  -d "{\"password\":\"$NEW_PASSWORD\"}" >/dev/null
stop_run
start_run "$WORK/run2.log"
kept_as_changed() {
  signs_in "$NEW_PASSWORD" && ! signs_in "$PASSWORD" &&
    [ "$("${PSQL[@]}" -c "SELECT role || ' ' || is_active FROM users WHERE id = ${ADMIN_ID:-0}")" = "admin true" ]
}
expect "make run run twice keeps a changed administrator password" kept_as_changed
says_how_to_reset() {
  grep -q "does not sign in" "$WORK/run2.log" && grep -q "/api/v1/auth/forgot-password" "$WORK/run2.log" &&
    grep -q "/api/v1/auth/reset-password" "$WORK/run2.log" && ! grep -q "Sign in with:" "$WORK/run2.log"
}
expect "the second make run says how to set a new password" says_how_to_reset

# make run-multi: two processes with the shared settings behind haproxy. A
# process killed outright costs no request: the balancer retries the refused
# connection on the other process.
stop_run
ERP_RUN_PROCESSES=2 start_run "$WORK/multi.log"
MULTI_TOKEN=$(token_of "$NEW_PASSWORD")
multi_pids() { sed -n 's/^  Process [12]: pid \([0-9]*\) on .*/\1/p' "$WORK/multi.log"; }
same_settings() {  # both processes read the same database, uploads, engine, mail and push keys
  local pids key a b
  pids=($(multi_pids))
  [ "${#pids[@]}" = 2 ] || return 1
  for key in DATABASE_URL REDIS_URL UPLOAD_DIR QUIRELEAF_URL SMTP_HOST VAPID_PUBLIC_KEY TRUSTED_PROXIES; do
    a=$(tr '\0' '\n' <"/proc/${pids[0]}/environ" | grep "^$key=")
    b=$(tr '\0' '\n' <"/proc/${pids[1]}/environ" | grep "^$key=")
    [ -n "$a" ] && [ "$a" = "$b" ] || { echo "  $key differs or is missing"; return 1; }
  done
  case $(tr '\0' '\n' <"/proc/${pids[0]}/environ" | sed -n 's/^UPLOAD_DIR=//p') in /*) ;; *) return 1 ;; esac
}
expect "make run-multi starts two processes with the same shared settings" same_settings
answers_all() {  # answers_all N: N signed-in requests through the balancer, every one 200
  local i code
  for i in $(seq 1 "$1"); do
    code=$(curl -sS -o /dev/null -w '%{http_code}' "$BASE/api/v1/auth/me" -H "Authorization: Bearer $MULTI_TOKEN")
    [ "$code" = 200 ] || { echo "  request $i answered $code"; return 1; }
  done
}
expect "both processes answer through haproxy" answers_all 6
KILLED=$(multi_pids | head -1)
kill -KILL "${KILLED:-0}" 2>/dev/null
expect "with one process killed, every next request is answered" answers_all 10
stop_run

# make run itself, stopped as a user stops it: Ctrl-C reaches make, the script
# and the server at once (one process group). It says first what it does; the
# server logs server_stopped; make reports no failed recipe ("Error 143" or
# the like), since the script ends with the server's own status.
ctrl_c_stops_make_run() {
  local log=$WORK/make-run.log pid status
  : >"$log"
  # The services started afresh by this make run, as on a first run: the
  # Ctrl-C that stops the server leaves them serving.
  bash scripts/services.sh stop fault >/dev/null 2>&1
  # A terminal's foreground group: its own group, SIGINT not ignored (a
  # background job of this script would inherit it ignored).
  env -u QUIRELEAF_URL -u SMTP_HOST -u DATABASE_URL -u REDIS_URL \
    ERP_RUN_PROFILE=fault APP_PORT="$PORT" DEV_MAIL_PORT="$(free_port)" \
    /usr/bin/python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' make -s --no-print-directory run BUILD_DIR="$BUILD_DIR" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    grep -q "Rendering engine:" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "make run: installs missing packages" "$log" || { echo "  no announcement"; return 1; }
  curl -fsS -m 5 "$BASE/health" >/dev/null || { echo "  make run does not serve"; tail -20 "$log"; return 1; }
  kill -INT -- "-$pid"
  wait "$pid"
  status=$?
  # make ends itself by the interrupt it received (130); anything else, or a
  # "make: ***" line, is a failure shown to the user.
  if [ "$status" != 130 ] && [ "$status" != 0 ]; then echo "  make ended with $status"; return 1; fi
  if grep -q 'make: \*\*\*' "$log"; then grep 'make: \*\*\*' "$log" | sed 's/^/  /'; return 1; fi
  grep -q '"server_stopped"' "$log" || { echo "  no server_stopped line"; tail -5 "$log"; return 1; }
  grep -q "run: stopped" "$log" || { echo "  the script did not say it stopped"; return 1; }
  ! curl -fsS -m 2 "$BASE/health" >/dev/null 2>&1 || { echo "  the server still answers"; return 1; }
  [ "$(redis-cli -u "$REDIS_URL" ping 2>&1)" = PONG ] || { echo "  Redis stopped with the server"; return 1; }
  curl -fsS -m 2 "$ENGINE/health" >/dev/null || { echo "  the engine stopped with the server"; return 1; }
  psql -X -q -tA "$DATABASE_URL" -c 'SELECT 1' >/dev/null || { echo "  PostgreSQL stopped with the server"; return 1; }
}
expect "make run says what it does, and Ctrl-C stops it cleanly, leaving the services running" ctrl_c_stops_make_run

# A start that cannot serve ends make run with its reason, and no sign-in
# lines for a server that is not there: a port another program answers on
# (said before the server starts, since that program would answer the checks
# in its place), and a setting the server refuses.
start_fails_plainly() {  # start_fails_plainly NAME TEXT VAR=VALUE...: TEXT in the output
  local log=$WORK/$1.log status text=$2
  shift 2
  env -u QUIRELEAF_URL -u SMTP_HOST -u DATABASE_URL -u REDIS_URL \
    ERP_RUN_PROFILE=fault APP_PORT="$PORT" DEV_MAIL_PORT="$(free_port)" "$@" \
    bash scripts/run.sh "$BUILD_DIR" >"$log" 2>&1 </dev/null
  status=$?
  [ "$status" = 1 ] || { echo "  ended with $status"; tail -5 "$log"; return 1; }
  grep -qF "$text" "$log" || { echo "  no \"$text\""; tail -5 "$log"; return 1; }
  ! grep -q "Local administrator\|Rendering engine:" "$log" || { echo "  printed sign-in lines"; return 1; }
}
expect "make run on a port in use says so and ends" \
  start_fails_plainly taken "127.0.0.1:${ENGINE##*:} already in use" APP_PORT="${ENGINE##*:}"
expect "make run-multi on a port in use says so and ends" \
  start_fails_plainly taken-multi "127.0.0.1:${ENGINE##*:} already in use" APP_PORT="$((${ENGINE##*:} - 2))" \
  ERP_RUN_PROCESSES=2
expect "make run with a refused setting ends with the server's reason" \
  start_fails_plainly refused "run: the server ended during start-up" APP_HOST=localhost

# make stop: the engine goes with the other local services.
bash scripts/services.sh stop fault >/dev/null 2>&1
engine_stopped() { ! curl -fsS -m 2 "$ENGINE/health" >/dev/null 2>&1; }
expect "stopping the services stops the engine" engine_stopped

echo "smoke: $PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
