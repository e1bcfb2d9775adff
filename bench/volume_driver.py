#!/usr/bin/python3
"""Client side of bench/volume.sh. Requests go to 127.0.0.1 only.

  volume_driver.py routes OPENAPI BASE TOKEN SERVER_PID DB_URL YEAR PERIOD OUT
      every GET route of the API document once, one after the other, with
      realistic parameters (a page, a month of YEAR, a store, ids of rows of
      the database); for each the status, milliseconds, answer bytes and the
      server's added resident memory (its peak during the request over its
      resident memory before it) go to OUT as tab-separated lines; prints the
      routes over 1 s or over 64 MB.
"""
import calendar
import http.client
import subprocess
import sys
import time
import urllib.parse

import yaml

SLOW_MS = 1000
HEAVY_MB = 64
TIMEOUT_S = 300  # a route still running then is listed as timed out

# Path prefix (before the first parameter) -> the statement naming a row.
IDS = {
    "/api/v1/customers/": "SELECT max(customer_id) FROM sales_orders",
    "/api/v1/suppliers/": "SELECT max(id) FROM suppliers",
    "/api/v1/categories/": "SELECT max(id) FROM categories",
    "/api/v1/brands/": "SELECT max(id) FROM brands",
    "/api/v1/products/": "SELECT max(id) FROM products WHERE is_active AND deleted_at IS NULL",
    "/api/v1/tickets/": "SELECT max(id) FROM tickets",
    "/api/v1/users/": "SELECT max(id) FROM users",
    "/api/v1/stores/": "SELECT max(id) FROM stores",
    "/api/v1/warehouses/": "SELECT max(id) FROM warehouses",
    "/api/v1/inventory/opnames/": "SELECT max(id) FROM stock_opnames",
    "/api/v1/inventory/transfers/": "SELECT max(id) FROM stock_transfers",
    "/api/v1/sales-orders/me/": "SELECT max(id) FROM sales_orders",
    "/api/v1/sales-orders/": "SELECT max(id) FROM sales_orders",
    "/api/v1/accounting/journals/": "SELECT max(id) FROM journal_entries",
    "/api/v1/accounting/advances/": "SELECT max(id) FROM advances",
    "/api/v1/reports/templates/": "SELECT max(id) FROM report_templates",
    "/api/v1/memberships/by-customer/": "SELECT max(customer_id) FROM memberships",
    "/api/v1/memberships/by-number/": "SELECT max(membership_number) FROM memberships",
    "/api/v1/memberships/tiers/": "SELECT max(id) FROM membership_tiers",
    "/api/v1/memberships/": "SELECT max(id) FROM memberships",
    "/api/v1/members/": "SELECT max(id) FROM memberships",
    "/api/v1/cashier/shifts/": "SELECT max(id) FROM cashier_shifts",
    "/api/v1/invoices/me/": "SELECT max(id) FROM invoices",
    "/api/v1/invoices/": "SELECT max(id) FROM invoices",
    "/api/v1/payment-vouchers/": "SELECT max(id) FROM payment_vouchers",
    "/api/v1/cashflows/": "SELECT max(id) FROM cashflows",
    "/api/v1/purchase-orders/": "SELECT max(id) FROM purchase_orders",
    "/api/v1/purchase-requisitions/": "SELECT max(id) FROM purchase_requisitions",
    "/api/v1/sales-tracking/visits/": "SELECT max(id) FROM sales_visits",
    "/api/v1/employees/": "SELECT max(id) FROM employees",
    "/api/v1/hr/attendance/": "SELECT max(id) FROM attendances",
    "/api/v1/hr/payrolls/": "SELECT max(id) FROM payrolls",
    "/api/v1/hr/performances/": "SELECT max(id) FROM performances",
    "/api/v1/delivery-orders/": "SELECT max(id) FROM delivery_orders",
    "/api/v1/shipments/": "SELECT max(shipment_id) FROM shipment_tracking_events",
    "/api/v1/warehouse-deposits/": "SELECT max(id) FROM warehouse_deposits",
    "/api/v1/lhpp/sales/": "SELECT to_char(max(visit_date), 'YYYYMMDD')::bigint * 1000000 + min(sales_id) "
                           "FROM sales_visits WHERE visit_type = 'billing'",
    "/api/v1/lhpp/groups/": "SELECT max(id) FROM lhpp_groups",
    "/api/v1/lhpp/": "SELECT max(id) FROM lhpp_groups",
    "/api/v1/fleet/": "SELECT max(id) FROM fleet",
    "/api/v1/goods-receipts/": "SELECT max(id) FROM goods_receipts",
    "/api/v1/vouchers/": "SELECT max(id) FROM vouchers",
    "/api/v1/returns/": "SELECT max(id) FROM sales_returns",
    "/api/v1/pos/": "SELECT max(id) FROM sales_orders WHERE order_type = 'pos'",
    "/api/v1/sales-vouchers/by-number/": "SELECT max(voucher_number) FROM sales_vouchers",
    "/api/v1/sales-vouchers/": "SELECT max(id) FROM sales_vouchers",
    "/api/v1/galon/by-code/": "SELECT max(code) FROM galon_transactions",
    "/api/v1/galon/": "SELECT max(id) FROM galon_transactions",
    "/api/v1/reports/definitions/": "SELECT 'sales-by-product'",
}

# Query parameters filled when a route declares them; the others keep their
# defaults. {m0}/{m1}: the month's first and last day.
QUERY = {
    "page": "1", "per_page": "20", "year": "{year}", "period": "{period}",
    "date_from": "{m0}", "date_to": "{m1}", "date": "{m1}",
    "store_id": "SELECT min(id) FROM stores WHERE code LIKE 'DBS-%'",
    "warehouse_id": "SELECT min(id) FROM warehouses WHERE code LIKE 'DBW-%'",
    "customer_id": "SELECT max(customer_id) FROM sales_orders",
    "product_id": "SELECT max(id) FROM products WHERE is_active AND deleted_at IS NULL",
    "q": "bench", "barcode": "0000000000000", "number": "SO-BENCH-1",
    "source_type": "sales_order", "source_id": "SELECT max(id) FROM sales_orders",
    "from_lat": "-6.90", "from_lng": "107.60", "to_lat": "-6.95", "to_lng": "107.65",
}


class Db:
    def __init__(self, url):
        self.url = url
        self.cache = {}

    def value(self, sql):
        if sql not in self.cache:
            r = subprocess.run(["psql", "-X", "-qtA", self.url, "-c", sql], capture_output=True, text=True)
            v = r.stdout.strip() if r.returncode == 0 else ""
            self.cache[sql] = v or "1"
        return self.cache[sql]


def resolve(doc, p):
    if "$ref" in p:
        node = doc
        for part in p["$ref"].lstrip("#/").split("/"):
            node = node[part]
        return node
    return p


def kb(pid, field):
    with open(f"/proc/{pid}/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def fill(db, value, ctx):
    if value.startswith("SELECT"):
        return db.value(value)
    return value.format(**ctx)


def build(doc, db, path, ops, ctx):
    params = [resolve(doc, p) for p in (ops.get("parameters") or []) + (ops["get"].get("parameters") or [])]
    url = path
    for p in params:
        if p.get("in") != "path":
            continue
        name = p["name"]
        if name == "year":
            v = ctx["year"]
        elif name == "month":
            v = "12"
        elif name == "key":
            v = "volume-bench-missing"
        else:
            prefix = path[:path.index("{")]
            v = db.value(IDS.get(prefix, "SELECT 1"))
        url = url.replace("{" + name + "}", urllib.parse.quote(v, safe=""))
    query = {}
    for p in params:
        if p.get("in") != "query":
            continue
        name = p["name"]
        if name == "month":
            t = (p.get("schema") or {}).get("type")
            query[name] = "12" if t == "integer" else f"{ctx['year']}-12"
        elif name in QUERY:
            query[name] = fill(db, QUERY[name], ctx)
    if query:
        url += "?" + urllib.parse.urlencode(query)
    return url


def cmd_routes(openapi, base, token, pid, db_url, year, period, out):
    doc = yaml.safe_load(open(openapi, encoding="utf-8"))
    db = Db(db_url)
    last = calendar.monthrange(int(year), 12)[1]
    ctx = {"year": year, "period": period, "m0": f"{year}-12-01", "m1": f"{year}-12-{last:02d}"}
    u = urllib.parse.urlparse(base)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("volume_driver: requests go to the loopback address only")
    rows = []
    with open(out, "w") as fh:
        for path, ops in doc["paths"].items():
            if "get" not in ops:
                continue
            url = build(doc, db, path, ops, ctx)
            before = kb(pid, "VmRSS")
            with open(f"/proc/{pid}/clear_refs", "w") as cr:
                cr.write("5")
            t0 = time.perf_counter()
            status, size = 0, 0
            try:
                conn = http.client.HTTPConnection(u.hostname, u.port, timeout=TIMEOUT_S)
                conn.request("GET", url, headers={"Authorization": "Bearer " + token})
                res = conn.getresponse()
                status = res.status
                while True:
                    chunk = res.read(1 << 16)
                    if not chunk:
                        break
                    size += len(chunk)
                conn.close()
            except Exception as e:  # noqa: BLE001 - a route that fails is a figure too
                status = type(e).__name__
            ms = (time.perf_counter() - t0) * 1000
            added = max(0, kb(pid, "VmHWM") - before) / 1024
            rows.append((path, url, status, ms, size, added))
            fh.write(f"{path}\t{url}\t{status}\t{ms:.1f}\t{size}\t{added:.1f}\n")
            fh.flush()
    over = [r for r in rows if r[3] > SLOW_MS or r[5] > HEAVY_MB]
    statuses = {}
    for r in rows:
        statuses[str(r[2])] = statuses.get(str(r[2]), 0) + 1
    print(f"GET routes: {len(rows)} called once; answers " +
          ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())))
    print(f"over {SLOW_MS} ms or over {HEAVY_MB} MB of added memory: {len(over)}")
    for path, url, status, ms, size, added in sorted(over, key=lambda r: -r[3]):
        print(f"  {ms:10.0f} ms {added:7.0f} MB {size:11d} B  {status}  GET {url}")


if __name__ == "__main__":
    if len(sys.argv) != 10 or sys.argv[1] != "routes":
        sys.exit(__doc__)
    cmd_routes(*sys.argv[2:])
