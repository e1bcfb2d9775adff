#!/usr/bin/python3
"""A business day's writes at once: CLIENTS clients (16) for SECONDS (60),
each running one scenario after another, picked at random, over the few
products and two warehouses of mixed_writes_seed.sql:

  till       a cash sale of 1-3 lines by the client's own cashier on its own
             open shift (app pos); then, sometimes, a return of one unit or
             a void of the sale (administrator)
  order      a sales order; then its cancel, or its confirm and then an
             invoice and its payment, or a delivery order, a shipment, its
             delivery and sometimes a return
  stock      a stock-in or a stock-out
  transfer   a transfer between the two warehouses (either way), dispatched
             and received
  count      a stock count of one warehouse, started and finalized with one
             product counted
  purchase   a purchase order, approved, and a goods receipt of part of it
  galon      a refill, completed
  payroll    a month's payslips (a month of its own), one approved and paid
  vouchers   a draft payment voucher, posted, and a purchase voucher

Every route that takes an Idempotency-Key gets a fresh one. Prints a table of
the writes per kind and answer status, then the first few failures, and exits
1 on any 5xx, unanswered request or 404 (every row the load names exists), on
a refusal for a value already taken (a document number drawn twice), or when a
kind never got a 2xx (the load would then prove nothing). With --server-log,
the 5xx answers are counted by route and by the error the server logged. Bounded: no scenario starts after SECONDS or
once MAX_WRITES requests were sent, and every request times out.

  mixed_writes.py BASE SEED_JSON [--clients N] [--seconds S] [--max-writes N]
                  [--timeout S] [--random-seed N] [--refusals]
                  [--server-log FILE [--server-log-from BYTES]]

SEED_JSON (written by tests/fault/run.sh from the seed) names the password,
the administrator's and the cashiers' addresses with their shifts and stores,
and the ids of the products, warehouses, customers, supplier and cash account.
"""
import argparse
import http.client
import json
import random
import sys
import threading
import time
import urllib.parse
import uuid
from collections import defaultdict


class Client:
    """One kept-alive connection; every write is recorded by its kind."""

    def __init__(self, base, timeout, stats):
        u = urllib.parse.urlsplit(base)
        self.host, self.port = u.hostname, u.port
        self.timeout = timeout
        self.stats = stats
        self.conn = None

    def call(self, kind, method, path, token, body=None, key=False):
        headers = {"Authorization": "Bearer " + token, "Accept": "application/json"}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        if key:
            headers["Idempotency-Key"] = "mixed-" + uuid.uuid4().hex
        status, text = 0, ""
        for attempt in (0, 1):
            reused = self.conn is not None
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
                self.conn.request(method, path, body=data, headers=headers)
                resp = self.conn.getresponse()
                status, text = resp.status, resp.read().decode("utf-8", "replace")
                if resp.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                break
            except (OSError, http.client.HTTPException) as e:
                if self.conn is not None:
                    self.conn.close()
                self.conn = None
                status, text = 0, f"{type(e).__name__}: {e}"
                # A kept-alive connection the server closed while it was idle:
                # the request goes again once, on a new one (with the same key).
                if attempt == 0 and reused and isinstance(
                        e, (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError)):
                    continue
                break
        if method != "GET":
            self.stats.record(kind, status, method, path, text)
        try:
            doc = json.loads(text) if text else None
        except ValueError:
            doc = None
        data = doc.get("data") if isinstance(doc, dict) else None
        return (200 <= status < 300), data


DUPLICATE = "A record with this value already exists."


class Stats:
    def __init__(self, max_writes):
        self.lock = threading.Lock()
        self.counts = defaultdict(lambda: defaultdict(int))
        self.failures = []
        self.sent = 0
        self.duplicates = 0
        self.refusals = defaultdict(int)
        self.max_writes = max_writes

    def record(self, kind, status, method, path, text):
        with self.lock:
            self.sent += 1
            self.counts[kind][status] += 1
            if 400 <= status < 500:
                self.refusals[(kind, status, text.strip()[:160])] += 1
            # A number drawn twice meets its unique index: the database's
            # refusal of a repeated value.
            self.duplicates += DUPLICATE in text
            # Every row the load names exists: a 404 is a failure told wrongly.
            if status in (0, 404) or status >= 500 or DUPLICATE in text:
                self.failures.append(f"{kind} {method} {path} -> {status or 'no answer'}: {text.strip()[:300]}")

    def exhausted(self):
        with self.lock:
            return self.sent >= self.max_writes


class Shared:
    """Documents a scenario leaves for another one (sales to void or return)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sales = []

    def put_sale(self, sale):
        with self.lock:
            self.sales.append(sale)
            if len(self.sales) > 200:
                self.sales.pop(0)

    def take_sale(self, rng):
        with self.lock:
            if not self.sales:
                return None
            return self.sales.pop(rng.randrange(len(self.sales)))


def lines_of(rng, products, most=3):
    return rng.sample(products, rng.randint(1, min(most, len(products))))


def order_items(order):
    return [it for it in (order or {}).get("items") or [] if isinstance(it, dict)]


class Scenarios:
    """One client's scenarios: its own till (cashier, shift, store), the
    administrator for everything else."""

    def __init__(self, seed, client, shared, rng, index):
        self.s = seed
        self.c = client
        self.shared = shared
        self.rng = rng
        self.admin = seed["admin_token"]
        till = seed["tills"][index % len(seed["tills"])]
        self.cashier, self.shift, self.store = till["token"], till["shift_id"], till["store_id"]
        self.products = seed["product_ids"]
        self.warehouses = seed["warehouse_ids"]
        self.payroll_period = seed["payroll_periods"]

    def till(self):
        body = {"shift_id": self.shift, "store_id": self.store, "payment_method": "cash",
                "items": [{"product_id": p, "quantity": self.rng.randint(1, 3)}
                          for p in lines_of(self.rng, self.products)]}
        ok, sale = self.c.call("till sale", "POST", "/api/v1/pos", self.cashier, body, key=True)
        if not ok or not isinstance(sale, dict):
            return
        order = sale.get("sales_order") or {}
        if not order.get("id"):
            return
        self.shared.put_sale({"id": order["id"], "store_id": self.store, "items": order_items(order)})
        took = self.shared.take_sale(self.rng)
        if took is None:
            return
        roll = self.rng.random()
        if roll < 0.35:
            self.c.call("till void", "POST", f"/api/v1/pos/{took['id']}/void", self.admin,
                        {"reason": "mixed-write load"}, key=True)
        elif roll < 0.6 and took["items"]:
            item = self.rng.choice(took["items"])
            self.c.call("till return", "POST", "/api/v1/returns", self.admin,
                        {"sales_order_id": took["id"], "store_id": took["store_id"],
                         "refund_method": "cash", "reason": "mixed-write load",
                         "items": [{"sales_order_item_id": item["id"], "quantity": "1",
                                    "condition": "good"}]}, key=True)
        else:
            self.shared.put_sale(took)

    def order(self):
        warehouse = self.rng.choice(self.warehouses)
        lines = lines_of(self.rng, self.products)
        # On credit (paid later) or cash on delivery (settled when delivered).
        body = {"customer_id": self.rng.choice(self.s["customer_ids"]), "warehouse_id": warehouse,
                "payment_method": self.rng.choice(["tempo", "cod"]), "shipping_address": "Jl. Mixed 1",
                "items": [{"product_id": p, "quantity": str(self.rng.randint(1, 3))} for p in lines]}
        ok, order = self.c.call("sales order", "POST", "/api/v1/sales-orders", self.admin, body, key=True)
        if not ok or not isinstance(order, dict) or not order.get("id"):
            return
        oid = order["id"]
        roll = self.rng.random()
        if roll < 0.25:
            self.c.call("order cancel", "POST", f"/api/v1/sales-orders/{oid}/cancel", self.admin, {})
            return
        # Confirming raises the invoice and the delivery order too.
        ok, order = self.c.call("order confirm", "POST", f"/api/v1/sales-orders/{oid}/confirm", self.admin, {})
        if not ok:
            return
        if not isinstance(order, dict) or not order.get("invoice"):
            ok, order = self.c.call("order read", "GET", f"/api/v1/sales-orders/{oid}", self.admin)
            if not ok or not isinstance(order, dict):
                return
        if roll < 0.55:
            self.pay(order.get("invoice"))
        else:
            self.deliver(oid, warehouse, order)

    def pay(self, invoice):
        """The invoice paid in one or two payments."""
        if not isinstance(invoice, dict) or not invoice.get("id"):
            return
        remaining = float(invoice.get("remaining_amount") or invoice.get("total_amount") or 0)
        parts = [remaining] if remaining < 2 or self.rng.random() < 0.5 else [remaining // 2, remaining - remaining // 2]
        for amount in parts:
            ok, _ = self.c.call("invoice payment", "POST", f"/api/v1/invoices/{invoice['id']}/pay", self.admin,
                                {"amount": f"{amount:.2f}", "payment_method": "transfer",
                                 "reference_number": "MIX-" + uuid.uuid4().hex[:10]}, key=True)
            if not ok:
                return

    def deliver(self, oid, warehouse, order):
        ok, found = self.c.call("delivery list", "GET", f"/api/v1/delivery-orders?sales_order_id={oid}", self.admin)
        do = None
        if ok and isinstance(found, list):
            do = next((d for d in found if d.get("status") not in ("cancelled", "completed")), None)
        items = order_items(order)
        if do is None:
            ok, do = self.c.call("delivery order", "POST", "/api/v1/delivery-orders", self.admin,
                                 {"sales_order_id": oid, "warehouse_id": warehouse,
                                  "items": [{"product_id": it["product_id"],
                                             "requested_quantity": str(it["quantity"])} for it in items]})
            if not ok or not isinstance(do, dict):
                return
        ok, shipment = self.c.call("shipment", "POST", f"/api/v1/delivery-orders/{do['id']}/shipments", self.admin,
                                   {"items": [{"product_id": it["product_id"],
                                               "shipped_quantity": str(it["quantity"])} for it in items]},
                                   key=True)
        if not ok or not isinstance(shipment, dict):
            return
        if self.rng.random() < 0.5:
            ok, _ = self.c.call("shipment delivery", "POST", f"/api/v1/shipments/{shipment['id']}/deliver",
                                self.admin, key=True)
        else:
            ok, _ = self.c.call("delivery completion", "POST", f"/api/v1/delivery-orders/{do['id']}/deliver",
                                self.admin, key=True)
        if not ok:
            return
        roll = self.rng.random()
        if roll < 0.3:
            ok, order = self.c.call("order read", "GET", f"/api/v1/sales-orders/{oid}", self.admin)
            invoice = order.get("invoice") if ok and isinstance(order, dict) else None
            if isinstance(invoice, dict) and float(invoice.get("remaining_amount") or 0) > 0:
                self.pay(invoice)
        elif items and roll < 0.7:
            item = self.rng.choice(items)
            self.c.call("order return", "POST", "/api/v1/returns", self.admin,
                        {"sales_order_id": oid, "refund_method": "transfer", "reason": "mixed-write load",
                         "items": [{"sales_order_item_id": item["id"], "quantity": "1",
                                    "condition": self.rng.choice(["good", "damaged"])}]}, key=True)

    def stock(self):
        out = self.rng.random() < 0.5
        self.c.call("stock out" if out else "stock in", "POST",
                    "/api/v1/inventory/stock-out" if out else "/api/v1/inventory/stock-in", self.admin,
                    {"product_id": self.rng.choice(self.products), "warehouse_id": self.rng.choice(self.warehouses),
                     "quantity": self.rng.randint(1, 5), "notes": "mixed-write load"}, key=True)

    def transfer(self):
        src, dst = self.rng.sample(self.warehouses, 2)
        ok, t = self.c.call("transfer", "POST", "/api/v1/inventory/transfers", self.admin,
                            {"from_warehouse_id": src, "to_warehouse_id": dst,
                             "transfer_date": time.strftime("%Y-%m-%d"), "notes": "mixed-write load",
                             "items": [{"product_id": p, "quantity_requested": self.rng.randint(1, 4)}
                                       for p in lines_of(self.rng, self.products)]})
        if not ok or not isinstance(t, dict):
            return
        ok, t = self.c.call("transfer dispatch", "POST", f"/api/v1/inventory/transfers/{t['id']}/approve",
                            self.admin)
        if not ok or not isinstance(t, dict):
            return
        self.c.call("transfer receipt", "POST", f"/api/v1/inventory/transfers/{t['id']}/receive", self.admin,
                    {"request_key": uuid.uuid4().hex,
                     "items": [{"item_id": it["id"], "good": it["quantity_requested"]}
                               for it in t.get("items") or []]})

    def count(self):
        warehouse = self.rng.choice(self.warehouses)
        ok, sheet = self.c.call("stock count", "POST", "/api/v1/inventory/opnames", self.admin,
                                {"warehouse_id": warehouse, "notes": "mixed-write load"})
        if not ok or not isinstance(sheet, dict):
            return
        self.c.call("stock count finalize", "POST", f"/api/v1/inventory/opnames/{sheet['id']}/finalize",
                    self.admin, {"items": [{"product_id": self.rng.choice(self.products),
                                            "physical_quantity": self.rng.randint(4000, 6000)}]}, key=True)

    def purchase(self):
        warehouse = self.rng.choice(self.warehouses)
        lines = lines_of(self.rng, self.products)
        today = time.strftime("%Y-%m-%d")
        ok, po = self.c.call("purchase order", "POST", "/api/v1/purchase-orders", self.admin,
                             {"supplier_id": self.s["supplier_id"], "warehouse_id": warehouse,
                              "order_date": today,
                              "items": [{"product_id": p, "quantity": "10", "unit_price": "1000"} for p in lines]})
        if not ok or not isinstance(po, dict):
            return
        ok, _ = self.c.call("purchase approval", "POST", f"/api/v1/purchase-orders/{po['id']}/approve", self.admin)
        if not ok:
            return
        self.c.call("goods receipt", "POST", "/api/v1/goods-receipts", self.admin,
                    {"purchase_order_id": po["id"], "warehouse_id": warehouse, "received_date": today,
                     "items": [{"product_id": p, "quantity_received": str(self.rng.randint(1, 10))}
                               for p in lines]}, key=True)

    def galon(self):
        ok, g = self.c.call("galon", "POST", "/api/v1/galon", self.admin,
                            {"customer_id": self.rng.choice(self.s["customer_ids"]), "type": "refill",
                             "fulfillment_mode": "pickup", "quantity": str(self.rng.randint(1, 3))}, key=True)
        if ok and isinstance(g, dict) and g.get("id"):
            self.c.call("galon completion", "POST", f"/api/v1/galon/{g['id']}/complete", self.admin,
                        {"payment_method": "cash"}, key=True)

    def payroll(self):
        year, month = self.payroll_period()
        ok, slips = self.c.call("payroll", "POST", "/api/v1/hr/payrolls", self.admin,
                                {"period_month": month, "period_year": year})
        if not ok or not isinstance(slips, list) or not slips:
            return
        slip = self.rng.choice(slips)
        ok, _ = self.c.call("payroll approval", "POST", f"/api/v1/hr/payrolls/{slip['id']}/approve", self.admin)
        if ok:
            self.c.call("payroll payment", "POST", f"/api/v1/hr/payrolls/{slip['id']}/pay", self.admin,
                        {"payment_method": "cash"})

    def vouchers(self):
        ok, v = self.c.call("payment voucher", "POST", "/api/v1/payment-vouchers", self.admin,
                            {"voucher_date": time.strftime("%Y-%m-%d"), "account_id": self.s["cash_account_id"],
                             "payee": "Mixed payee", "payment_method": "cash",
                             "lines": [{"account_id": self.s["expense_account_id"],
                                        "amount": str(self.rng.randint(1000, 50000))}]}, key=True)
        if ok and isinstance(v, dict) and v.get("id"):
            self.c.call("payment voucher posting", "POST", f"/api/v1/payment-vouchers/{v['id']}/post",
                        self.admin, key=True)
        self.c.call("purchase voucher", "POST", "/api/v1/vouchers", self.admin,
                    {"supplier_id": self.s["supplier_id"], "amount": str(self.rng.randint(1000, 50000)),
                     "description": "mixed-write load"})


# Weights: the stock-moving kinds most, the rest often enough to meet them.
WEIGHTS = {"till": 30, "order": 25, "stock": 12, "transfer": 8, "count": 2, "purchase": 8,
           "galon": 5, "payroll": 3, "vouchers": 4}


def sign_in(base, email, password, timeout):
    u = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=timeout)
    conn.request("POST", "/api/v1/auth/login", body=json.dumps({"email": email, "password": password}),
                 headers={"Content-Type": "application/json"})
    resp = conn.getresponse()
    doc = json.loads(resp.read() or b"{}")
    conn.close()
    if resp.status != 200:
        raise SystemExit(f"mixed: {email} cannot sign in ({resp.status}: {doc})")
    return doc["data"]["token"]


def server_causes(path, offset):
    """The server's 5xx answers in its log from byte OFFSET on, counted by
    route (ids as {id}) and by the error the request logged."""
    errors, answers = defaultdict(list), []
    with open(path, "rb") as f:
        f.seek(offset)
        for raw in f:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            rid = line.get("request_id")
            if not rid:
                continue
            if line.get("msg") == "http_request":
                if int(line.get("status") or 0) >= 500:
                    answers.append(line)
            elif line.get("level") == "ERROR":
                errors[rid].append(str(line.get("err") or line.get("msg")))
    counts = defaultdict(int)
    for line in answers:
        route = "/".join("{id}" if part.isdigit() else part for part in str(line.get("path")).split("/"))
        errs = errors.get(line["request_id"], [])
        cause = next((e for e in errs if "deadlock detected" in e), errs[0] if errs else "no error logged")
        counts[(f"{line.get('method')} {route}", line.get("status"), cause[:120])] += 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("base")
    ap.add_argument("seed")
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--max-writes", type=int, default=50000)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--random-seed", type=int, default=None)
    ap.add_argument("--refusals", action="store_true", help="print every kind's 4xx answers, counted")
    ap.add_argument("--server-log", help="the server's log; its 5xx answers are printed by route and cause")
    ap.add_argument("--server-log-from", type=int, default=0, help="where this run's lines begin (bytes)")
    a = ap.parse_args()

    with open(a.seed, encoding="utf-8") as f:
        seed = json.load(f)
    seed["admin_token"] = sign_in(a.base, seed["admin_email"], seed["password"], a.timeout)
    for till in seed["tills"]:
        till["token"] = sign_in(a.base, till["email"], seed["password"], a.timeout)
    # Every payroll run takes a month no other run has taken.
    period_lock, period_next = threading.Lock(), [0]

    def payroll_period():
        with period_lock:
            k = period_next[0]
            period_next[0] += 1
        return 2000 + k // 12, 1 + k % 12

    seed["payroll_periods"] = payroll_period

    stats, shared = Stats(a.max_writes), Shared()
    master = random.Random(a.random_seed)
    kinds = list(WEIGHTS)
    deadline = time.monotonic() + a.seconds

    def run(index, rng):
        client = Client(a.base, a.timeout, stats)
        sc = Scenarios(seed, client, shared, rng, index)
        while time.monotonic() < deadline and not stats.exhausted():
            kind = rng.choices(kinds, weights=[WEIGHTS[k] for k in kinds])[0]
            try:
                getattr(sc, kind)()
            except (KeyError, TypeError, ValueError, AttributeError) as e:
                # An answer without the field a next step needs ends the
                # scenario; the answer itself is in the table.
                with stats.lock:
                    stats.failures.append(f"{kind}: unexpected answer shape ({type(e).__name__}: {e})")

    started = time.monotonic()
    threads = [threading.Thread(target=run, args=(i, random.Random(master.random())), daemon=True)
               for i in range(a.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started

    statuses = sorted({s for per in stats.counts.values() for s in per})
    label = lambda s: "none" if s == 0 else str(s)  # noqa: E731
    width = max([len(k) for k in stats.counts] + [4])
    print(f"  {'kind':<{width}} {'writes':>7} " + " ".join(f"{label(s):>5}" for s in statuses))
    totals = defaultdict(int)
    for kind in sorted(stats.counts):
        per = stats.counts[kind]
        for s, n in per.items():
            totals[s] += n
        print(f"  {kind:<{width}} {sum(per.values()):>7} " + " ".join(f"{per.get(s, 0):>5}" for s in statuses))
    print(f"  {'all':<{width}} {sum(totals.values()):>7} " + " ".join(f"{totals.get(s, 0):>5}" for s in statuses))
    bad = sum(n for s, n in totals.items() if s in (0, 404) or s >= 500)
    idle = sorted(k for k, per in stats.counts.items() if not any(200 <= s < 300 for s in per))
    print(f"  {sum(totals.values())} writes in {elapsed:.1f} s by {a.clients} clients; "
          f"5xx, 404 or unanswered: {bad}; refused for a number taken: {stats.duplicates}; "
          f"kinds without a 2xx: {', '.join(idle) or 'none'}")
    if a.refusals:
        print("  refusals (4xx) by kind:")
        for (kind, status, text), n in sorted(stats.refusals.items(), key=lambda r: (r[0][0], -r[1])):
            print(f"    {kind}: {n} x {status} {text}")
    if a.server_log and any(s >= 500 for s in totals):
        time.sleep(0.5)  # the last answers' lines
        print("  5xx answers in the server's log, by route and logged error:")
        for (route, status, cause), n in sorted(server_causes(a.server_log, a.server_log_from).items(),
                                                key=lambda r: -r[1]):
            print(f"  {n:>7} {status} {route}: {cause}")
    # Examples: every other failure before the 5xx ones, which the table
    # (and the server's log above) count already.
    five = [f for f in stats.failures if " -> 5" in f]
    shown = ([f for f in stats.failures if " -> 5" not in f] + five[:5])[:15]
    for line in shown:
        print("  " + line)
    if len(stats.failures) > len(shown):
        print(f"  ... and {len(stats.failures) - len(shown)} more")
    sys.exit(1 if bad or idle or stats.failures else 0)


if __name__ == "__main__":
    main()
