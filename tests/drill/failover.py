#!/usr/bin/python3
"""The failover drill (make drill-failover), on the set-up of scripts/ha.sh
(pg_auto_failover: a monitor, a primary, two standbys, one synchronous; Redis
with three Sentinels) and two processes of the real server behind it:

  kill     kill -9 of the PostgreSQL primary's node (its keeper and every
           process of its cluster, as a lost host) under the tills' open loop
           (64 tills, one 10-line cash sale every 2 s each) and the
           mixed-write load (tests/fault/mixed_writes.py)
  freeze   the same with the primary's node frozen (SIGSTOP), thawed at the
           end of the load
  redis    kill -9 of the Redis master under idempotent stock-ins (and the
           tills); once Sentinel names another master, 10 % of the keys
           acknowledged before the kill are sent again with their body
  startup  every data node stopped, a server process started, then the
           database started: the process answers 503 meanwhile and /ready
           turns 200
  sync     (on request) the tills alone, alternately with the synchronous
           standby and with none: their p50 and p99 in each mode

It fails on an acknowledged write missing afterwards (every 2xx's id and
document number is looked up in the database), an id or number given to two
writes, an answer 500 or above other than a 503 with Retry-After, a request
left unanswered, a second effect of a key, a broken money or stock invariant
(tests/fault/money_invariants.sql), and a real route answering 404 while the
database is away. It prints, per step, the time from the fault to the first
acknowledged write (aim <= 15 s) and the refusals by status, and the ready
time of the start-up (aim <= 5 s).

  failover.py --server-bin BIN --work DIR [--steps kill,freeze,redis,startup]
              [--seconds S] [--ha scripts/ha.sh]
The services of scripts/ha.sh run already (tests/drill/failover.sh).
"""
import argparse
import http.client
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid
from collections import defaultdict

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "fault"))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
import mixed_writes  # noqa: E402

TILLS, TILL_PERIOD = 64, 2.0
SHIFT0, CASHIER0 = 900000, 800000
# A request unanswered after this is a failure. The server refuses a request
# still waiting for a connection at its deadline, 30 s after it came in: that
# 503 reaches the client a little after 30 s of its own clock, so the
# patience is longer, and only a request the server forgot counts.
TIMEOUT = 45.0

# The writes whose answer names a new row, by the load's kind: the table it
# is in. Every other field of the answer ending in _number is checked against
# the column of that name.
KIND_TABLE = {
    "till sale": "sales_orders", "sales order": "sales_orders", "stock in": "stock_movements",
    "stock out": "stock_movements", "transfer": "stock_transfers", "stock count": "stock_opnames",
    "purchase order": "purchase_orders", "goods receipt": "goods_receipts", "galon": "galon_transactions",
    "payment voucher": "payment_vouchers", "purchase voucher": "vouchers", "delivery order": "delivery_orders",
    "shipment": "shipments", "till return": "sales_returns", "order return": "sales_returns",
    "payroll": "payrolls", "idempotent stock in": "stock_movements",
}


def now_ms():
    return time.time() * 1000.0


def log(msg):
    print(msg, flush=True)


# ---- what every write answered ------------------------------------------------------

_last = threading.local()


class HeaderConnection(http.client.HTTPConnection):
    """Keeps the last answer's Retry-After where the recorder of this thread finds it."""

    def getresponse(self, *a, **kw):
        resp = super().getresponse(*a, **kw)
        _last.retry_after = resp.getheader("Retry-After")
        return resp


# The mixed-write load's connections are these too.
mixed_writes.http.client.HTTPConnection = HeaderConnection


class Ledger:
    """Every write of a step: when it was sent and answered, its status, whether
    a 503 carried Retry-After, and the rows a 2xx named."""

    def __init__(self):
        self.lock = threading.Lock()
        self.writes = []  # (kind, sent_ms, done_ms, status, retry_after, path)
        self.rows = []  # (kind, table, id, {number field: value}, key)
        self.examples = []

    def add(self, kind, sent, status, path, text, key=None):
        done = now_ms()
        ra = getattr(_last, "retry_after", None) if status else None
        with self.lock:
            self.writes.append((kind, sent, done, status, ra, path))
            named = key
            key = key or f"write {len(self.writes)}"
            if status == 0 or status >= 500 and not (status == 503 and ra) or status == 404:
                if len(self.examples) < 12:
                    # The key is the request's id in the servers' access lines.
                    at = time.strftime("%H:%M:%S", time.gmtime(sent / 1000.0)) + f".{int(sent) % 1000:03d}"
                    self.examples.append(f"{kind} {path} sent {at} after {(done - sent) / 1000.0:.1f} s"
                                         f"{' (' + named + ')' if named else ''} -> {status or 'no answer'}: "
                                         f"{text.strip()[:200]}")
            if 200 <= status < 300 and kind in KIND_TABLE:
                for row in answered_rows(kind, text):
                    self.rows.append((kind, KIND_TABLE[kind], row[0], row[1], key))


def answered_rows(kind, text):
    try:
        data = json.loads(text).get("data")
    except (ValueError, AttributeError):
        return []
    if kind == "till sale" and isinstance(data, dict):
        data = data.get("sales_order")
    items = data if isinstance(data, list) else [data]
    out = []
    for d in items:
        if isinstance(d, dict) and isinstance(d.get("id"), int):
            out.append((d["id"], {k: v for k, v in d.items() if k.endswith("_number") and isinstance(v, str)}))
    return out


class DrillStats(mixed_writes.Stats):
    """The mixed-write load's counts, each write also in the step's ledger."""

    def __init__(self, ledger):
        super().__init__(10**9)
        self.ledger = ledger

    def record(self, kind, status, method, path, text):
        super().record(kind, status, method, path, text)
        self.ledger.add(kind, getattr(_last, "sent", now_ms()), status, path, text)


class TimedClient(mixed_writes.Client):
    def call(self, *a, **kw):
        _last.sent = now_ms()
        _last.retry_after = None
        return super().call(*a, **kw)


# ---- HTTP ----------------------------------------------------------------------------

def request(base, method, path, token=None, body=None, headers=None, timeout=TIMEOUT, conn=None):
    """(status, text, retry_after, conn); status 0 when no answer came."""
    host, port = base.split("//")[1].split(":")
    h = {"Accept": "application/json"}
    if token:
        h["Authorization"] = "Bearer " + token
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        h["Content-Type"] = "application/json"
    h.update(headers or {})
    for attempt in (0, 1):
        reused = conn is not None
        try:
            if conn is None:
                conn = HeaderConnection(host, int(port), timeout=timeout)
            conn.request(method, path, body=data, headers=h)
            resp = conn.getresponse()
            text = resp.read().decode("utf-8", "replace")
            if resp.getheader("Connection", "").lower() == "close":
                conn.close()
                conn = None
            return resp.status, text, resp.getheader("Retry-After"), conn
        except (OSError, http.client.HTTPException) as e:
            if conn is not None:
                conn.close()
            conn = None
            # A kept-alive connection closed while idle: once more on a new one.
            if attempt == 0 and reused and isinstance(
                    e, (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError)):
                continue
            return 0, f"{type(e).__name__}: {e}", None, None
    return 0, "", None, None


def sign_in(base, email, password):
    status, text, _, _ = request(base, "POST", "/api/v1/auth/login", body={"email": email, "password": password})
    if status != 200:
        raise SystemExit(f"drill: {email} cannot sign in ({status}: {text[:200]})")
    return json.loads(text)["data"]["token"]


# ---- the services ----------------------------------------------------------------------

class HA:
    def __init__(self, script):
        self.script = script

    def run(self, *args, check=True, env=None):
        r = subprocess.run(["bash", self.script, *args], capture_output=True, text=True,
                           env=dict(os.environ, **(env or {})))
        if check and r.returncode != 0:
            raise SystemExit(f"drill: ha.sh {' '.join(args)} failed: {r.stderr.strip()[-800:]}")
        return r.stdout.strip()

    def env(self):
        out = {}
        for line in self.run("env").splitlines():
            m = re.match(r"export (\w+)='(.*)'$", line)
            if m:
                out[m.group(1)] = m.group(2)
        return out

    def primary(self):
        p = self.run("primary", check=False).split()
        return p[0] if p else None

    def pids(self, node):
        return [int(p) for p in self.run("pids", node).split()]


def psql(url, sql, *args):
    r = subprocess.run(["psql", "-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1", url, *args, "-c", sql],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"drill: psql failed: {r.stderr.strip()[:500]}")
    return r.stdout


def writable(url):
    r = subprocess.run(["psql", "-X", "-q", "-tA", url, "-c", "SELECT NOT pg_is_in_recovery()"],
                       capture_output=True, text=True, timeout=20)
    return r.returncode == 0 and r.stdout.strip() == "t"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Server:
    def __init__(self, binary, env, log_path):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        e = dict(os.environ)
        e.update(env)
        e.update(APP_PORT=str(self.port), UPLOAD_DIR=os.path.join(os.path.dirname(log_path), "uploads"),
                 RATE_LIMIT_GENERIC_PER_MINUTE="1000000000", RATE_LIMIT_LOGIN_PER_MINUTE="1000000000")
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen([binary], env=e, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def status(self, path):
        return request(self.base, "GET", path, timeout=5)[0]

    def wait(self, path, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise SystemExit(f"drill: the server exited ({self.proc.returncode}); see {self.log.name}")
            if self.status(path) == 200:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


# ---- the loads ------------------------------------------------------------------------

class Tills:
    """64 tills, each its own cashier on its own shift, one sale every 2 s each,
    due times fixed in advance (an open loop: a stalled answer delays the
    till's next sale, never the schedule)."""

    def __init__(self, bases, tills, products, ledger, stop):
        self.bases, self.tills, self.products, self.ledger, self.stop = bases, tills, products, ledger, stop

    def run_till(self, i):
        till = self.tills[i]
        base = self.bases[i % len(self.bases)]
        rng = random.Random(i)
        conn = None
        due = time.monotonic() + TILL_PERIOD * i / len(self.tills)
        while not self.stop.is_set():
            wait = due - time.monotonic()
            if wait > 0 and self.stop.wait(wait):
                break
            due += TILL_PERIOD
            lines = [{"product_id": rng.randint(lo, lo + 999), "quantity": 1} for lo in self.products]
            key = "drill-till-" + uuid.uuid4().hex
            sent = now_ms()
            status, text, ra, conn = request(
                base, "POST", "/api/v1/pos", till["token"],
                {"payment_method": "cash", "store_id": till["store_id"], "shift_id": till["shift_id"],
                 "items": lines}, {"Idempotency-Key": key, "X-Request-Id": key}, conn=conn)
            _last.retry_after = ra
            self.ledger.add("till sale", sent, status, "/api/v1/pos", text, key)

    def threads(self):
        return [threading.Thread(target=self.run_till, args=(i,), daemon=True) for i in range(len(self.tills))]


class Mixed:
    """The mixed-write load's clients, each on one of the servers."""

    def __init__(self, bases, seed, ledger, stop, clients=16):
        self.bases, self.seed, self.ledger, self.stop, self.clients = bases, seed, ledger, stop, clients
        self.stats = DrillStats(ledger)
        self.shared = mixed_writes.Shared()

    def run_client(self, i):
        client = TimedClient(self.bases[i % len(self.bases)], TIMEOUT, self.stats)
        rng = random.Random(1000 + i)
        sc = mixed_writes.Scenarios(self.seed, client, self.shared, rng, i)
        kinds = list(mixed_writes.WEIGHTS)
        while not self.stop.is_set():
            kind = rng.choices(kinds, weights=[mixed_writes.WEIGHTS[k] for k in kinds])[0]
            try:
                getattr(sc, kind)()
            except (KeyError, TypeError, ValueError, AttributeError):
                pass  # an answer without the next step's field ends the scenario
            if self.stop.is_set():
                break

    def threads(self):
        return [threading.Thread(target=self.run_client, args=(i,), daemon=True) for i in range(self.clients)]


class IdempotentStockIns:
    """Stock-ins with a key each (the key is also the movement's notes, so that
    the database shows every effect of a key); keeps each key's body and
    answer so that some can be sent again."""

    def __init__(self, bases, token, products, warehouses, ledger, stop, clients=8):
        self.bases, self.token, self.products, self.warehouses = bases, token, products, warehouses
        self.ledger, self.stop, self.clients = ledger, stop, clients
        self.lock = threading.Lock()
        self.acked = []  # (key, body, id, acked_ms)

    def send(self, base, key, body, conn=None, kind="idempotent stock in"):
        sent = now_ms()
        status, text, ra, conn = request(base, "POST", "/api/v1/inventory/stock-in", self.token, body,
                                         {"Idempotency-Key": key, "X-Request-Id": key}, conn=conn)
        _last.retry_after = ra
        self.ledger.add(kind, sent, status, "/api/v1/inventory/stock-in", text, key)
        rows = answered_rows(kind, text) if 200 <= status < 300 else []
        return status, (rows[0][0] if rows else None), conn

    def run_client(self, i):
        rng = random.Random(2000 + i)
        base = self.bases[i % len(self.bases)]
        conn = None
        while not self.stop.is_set():
            key = "drill-key-" + uuid.uuid4().hex
            body = {"product_id": rng.choice(self.products), "warehouse_id": rng.choice(self.warehouses),
                    "quantity": 1, "notes": key}
            status, rid, conn = self.send(base, key, body, conn)
            if rid is not None:
                with self.lock:
                    self.acked.append((key, body, rid, now_ms()))
            self.stop.wait(0.05)

    def threads(self):
        return [threading.Thread(target=self.run_client, args=(i,), daemon=True) for i in range(self.clients)]


# ---- checks ----------------------------------------------------------------------------

class Verdict:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        log(f"  {'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            self.failures.append(what)
        return ok


def refusals(ledger):
    by = defaultdict(int)
    for w in ledger.writes:
        st = w[3]
        if not 200 <= st < 300:
            label = "no answer" if st == 0 else (f"{st} with Retry-After" if st == 503 and w[4] else str(st))
            by[label] += 1
    return dict(sorted(by.items()))


def pct(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p / 100))]


def first_ack_after(ledger, t_ms):
    done = [w[2] for w in ledger.writes if 200 <= w[3] < 300 and w[1] >= t_ms]
    return (min(done) - t_ms) / 1000.0 if done else None


def rows_stored(db_url, ledger, verdict):
    """Every row a 2xx named is in the database with the numbers it was given;
    no id or number named twice."""
    cols = {}
    for table in {r[1] for r in ledger.rows}:
        cols[table] = set(psql(db_url, "SELECT column_name FROM information_schema.columns "
                                       f"WHERE table_name = '{table}'").split())
    by_table = defaultdict(dict)
    dup_ids, dup_numbers = [], []
    numbers = defaultdict(dict)
    owners = {}
    for _kind, table, rid, nums, key in ledger.rows:
        # A row's own numbers only (a return names its order's number too).
        nums = {c: v for c, v in nums.items() if c in cols[table] and v}
        if owners.setdefault((table, rid), key) != key:
            dup_ids.append(f"{table} {rid}")
        by_table[table][rid] = nums
        for col, val in nums.items():
            owner = numbers[(table, col)].setdefault(val, rid)
            if owner != rid:
                dup_numbers.append(f"{table}.{col} {val} (ids {owner}, {rid})")
    # A write answered twice under one key names its row twice: the same row.
    verdict.check(not dup_ids, f"no id given to two writes ({len(dup_ids)}: {dup_ids[:5]})")
    verdict.check(not dup_numbers, f"no document number given to two rows ({len(dup_numbers)}: {dup_numbers[:5]})")
    missing, changed, total = [], [], 0
    for table, rows in by_table.items():
        ids = sorted(rows)
        total += len(ids)
        numcols = sorted({c for nums in rows.values() for c in nums})
        sel = ", ".join(["id"] + [f"{c}::text" for c in numcols])
        found = {}
        for chunk in range(0, len(ids), 5000):
            part = ids[chunk:chunk + 5000]
            out = psql(db_url, f"SELECT {sel} FROM {table} WHERE id = ANY('{{{','.join(map(str, part))}}}'::bigint[])",
                       "-F", "\t")
            for line in out.splitlines():
                f = line.split("\t")
                found[int(f[0])] = dict(zip(numcols, f[1:]))
        for rid in ids:
            if rid not in found:
                missing.append(f"{table} {rid}")
                continue
            for c, v in rows[rid].items():
                if c in found[rid] and found[rid][c] != v:
                    changed.append(f"{table} {rid}.{c}: answered {v}, stored {found[rid][c]}")
    verdict.check(not missing, f"every acknowledged write is stored ({total} rows in "
                  f"{len(by_table)} tables; missing {len(missing)}: {missing[:5]})")
    verdict.check(not changed, f"every stored row has the numbers its answer gave ({len(changed)}: {changed[:5]})")


def answers_sound(ledger, verdict, what):
    bad = [w for w in ledger.writes if w[3] >= 500 and not (w[3] == 503 and w[4])]
    unanswered = [w for w in ledger.writes if w[3] == 0]
    notfound = [w for w in ledger.writes if w[3] == 404]
    verdict.check(not bad, f"{what}: no 5xx but a 503 with Retry-After ({len(bad)}: "
                  f"{sorted({(w[3], w[5]) for w in bad})[:6]})")
    verdict.check(not unanswered, f"{what}: every request answered within {TIMEOUT:.0f} s ({len(unanswered)} not)")
    verdict.check(not notfound, f"{what}: no 404 for a row the load made ({len(notfound)})")
    for e in ledger.examples[:6]:
        log(f"       e.g. {e}")


def money_invariants(db_url, verdict):
    out = subprocess.run(["psql", "-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1", db_url, "-f",
                          os.path.join(ROOT, "tests", "fault", "money_invariants.sql")],
                         capture_output=True, text=True)
    breaches = [line for line in out.stdout.splitlines() if line.strip()]
    verdict.check(out.returncode == 0 and not breaches,
                  f"money and stock invariants hold ({len(breaches)} breaches: {breaches[:5]}{out.stderr.strip()[:200]})")


# ---- the drill -----------------------------------------------------------------------

class Drill:
    def __init__(self, a):
        self.a = a
        self.ha = HA(a.ha)
        self.env = self.ha.env()
        self.db = self.env["DATABASE_URL"]
        self.verdict = Verdict()
        self.figures = []
        self.servers = []

    def server_env(self):
        return {k: self.env[k] for k in ("DATABASE_URL", "REPORTS_DATABASE_URL", "REDIS_SENTINELS",
                                         "REDIS_MASTER_NAME", "REDIS_URL")}

    def start_servers(self, n=2):
        for i in range(n):
            s = Server(self.a.server_bin, self.server_env(), os.path.join(self.a.work, f"server{i + 1}.log"))
            self.servers.append(s)
            # The first one migrates the new database.
            if not s.wait("/ready", 300):
                raise SystemExit(f"drill: server {i + 1} not ready in 300 s; see {s.log.name}")
        self.bases = [s.base for s in self.servers]

    def stop_servers(self):
        for s in self.servers:
            s.stop()
        self.servers = []

    def seed(self):
        password = uuid.uuid4().hex[:16] + "-Aa1"
        import warnings
        warnings.simplefilter("ignore")
        import crypt
        hsh = crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024))
        run = lambda f, *v: subprocess.run(  # noqa: E731
            ["psql", "-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1", self.db, *v, "-f", os.path.join(ROOT, f)],
            capture_output=True, text=True, check=True).stdout
        run("bench/seed.sql", "-v", f"hash={hsh}", "-v", "admin_email=drill-admin@drill.example.com")
        run("bench/pos_tills_seed.sql", "-v", f"tills={TILLS}", "-v", f"shift0={SHIFT0}", "-v",
            f"cashier0={CASHIER0}", "-v", f"hash={hsh}")
        self.mixed_seed = json.loads(run("tests/fault/mixed_writes_seed.sql", "-v", f"hash={hsh}", "-v",
                                         f"password={password}").strip().splitlines()[-1])
        base = self.bases[0]
        self.admin = sign_in(base, "drill-admin@drill.example.com", password)
        self.mixed_seed["admin_token"] = sign_in(base, self.mixed_seed["admin_email"], password)
        for t in self.mixed_seed["tills"]:
            t["token"] = sign_in(base, t["email"], password)
        # Every payroll run takes a month no other run has taken.
        months = iter(range(10**6))
        month_lock = threading.Lock()

        def period():
            with month_lock:
                k = next(months)
            return 2000 + k // 12, 1 + k % 12

        self.mixed_seed["payroll_periods"] = period
        stores = dict(line.split("|") for line in psql(
            self.db, f"SELECT id, store_id FROM cashier_shifts WHERE id > {SHIFT0} ORDER BY id").split())
        self.tills = [{"token": sign_in(base, f"bench-cashier-{g:02d}@bench.example.com", password),
                       "shift_id": SHIFT0 + g, "store_id": int(stores[str(SHIFT0 + g)])} for g in range(1, TILLS + 1)]
        pmin = int(psql(self.db, "SELECT min(id) FROM products WHERE code LIKE 'BENCH-%'"))
        # One line from each block of 1,000 products: ten distinct lines.
        self.till_products = [pmin + k * 1000 for k in range(10)]
        self.stock_products = [int(x) for x in psql(
            self.db, "SELECT id FROM products WHERE code LIKE 'BENCH-%' ORDER BY id LIMIT 200").split()]
        self.warehouses = [int(x) for x in psql(self.db, "SELECT id FROM warehouses WHERE code LIKE 'BWH-%'").split()]

    def loads(self, ledger, stop, mixed=True, idem=False):
        threads = Tills(self.bases, self.tills, self.till_products, ledger, stop).threads()
        extra = None
        if mixed:
            threads += Mixed(self.bases, self.mixed_seed, ledger, stop).threads()
        if idem:
            extra = IdempotentStockIns(self.bases, self.admin, self.stock_products, self.warehouses, ledger, stop)
            threads += extra.threads()
        for t in threads:
            t.start()
        return threads, extra

    @staticmethod
    def join(threads):
        end = time.monotonic() + TIMEOUT + 10
        for t in threads:
            t.join(max(0.1, end - time.monotonic()))

    def report(self, name, ledger, t_fault):
        first = first_ack_after(ledger, t_fault)
        ok = sum(1 for w in ledger.writes if 200 <= w[3] < 300)
        log(f"  {name}: {len(ledger.writes)} writes, {ok} acknowledged; refusals by status: {refusals(ledger)}")
        log(f"  {name}: first acknowledged write {('%.1f s' % first) if first is not None else 'never'} "
            f"after the fault (aim <= 15 s)")
        self.figures.append((name, first, refusals(ledger)))
        self.verdict.check(first is not None, f"{name}: writes acknowledged again after the fault")

    def load_until_back(self, ledger, t_fault, successor, what):
        """Keeps the load on until the manager named a successor and a write
        sent after the fault was acknowledged, then --after seconds more, and
        --seconds after the fault at least; --recover seconds after it at
        most (a loaded machine slows the manager, not the verdict). The time
        to the successor, or None."""
        found = back_at = None
        fault = time.monotonic() - (now_ms() - t_fault) / 1000.0
        while time.monotonic() < fault + self.a.recover:
            if found is None:
                p = successor()
                if p:
                    found = (now_ms() - t_fault) / 1000.0
                    log(f"  {p} {what} {found:.1f} s after the fault")
            if back_at is None and first_ack_after(ledger, t_fault) is not None:
                back_at = time.monotonic()
            if found is not None and back_at is not None and \
                    time.monotonic() >= max(fault + self.a.seconds, back_at + self.a.after):
                break
            time.sleep(0.5)
        return found

    def pg_fault(self, name, sig):
        log(f"== {name}: the primary's node {'killed (kill -9)' if sig == signal.SIGKILL else 'frozen (SIGSTOP)'} "
            f"under the tills and the mixed writes")
        ledger, stop = Ledger(), threading.Event()
        node = self.ha.primary()
        threads, _ = self.loads(ledger, stop)
        time.sleep(self.a.warm)
        pids = self.ha.pids(node)
        t_fault = now_ms()
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        log(f"  {node} ({len(pids)} processes) at {time.strftime('%H:%M:%S', time.gmtime())}")
        promoted = self.load_until_back(ledger, t_fault, lambda: (lambda p: p if p and p != node else None)(
            self.ha.primary()), "promoted")
        stop.set()
        self.verdict.check(promoted is not None, f"{name}: the manager promoted a standby within "
                           f"{self.a.recover:.0f} s")
        self.join(threads)
        if sig == signal.SIGSTOP:
            for p in pids:
                try:
                    os.kill(p, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        self.report(name, ledger, t_fault)
        answers_sound(ledger, self.verdict, name)
        # Counted on the new primary, before the lost node's return can fail.
        rows_stored(self.db, ledger, self.verdict)
        money_invariants(self.db, self.verdict)
        # The lost node comes back as a standby (pg_rewind by its keeper):
        # slow on a loaded machine, and no figure of the drill.
        t0 = time.monotonic()
        self.ha.run("start", env={"ERP_HA_WAIT_SECONDS": str(int(self.a.recover))})
        log(f"  {node} back as a standby in {time.monotonic() - t0:.1f} s")

    def redis_fault(self):
        log("== redis: the Redis master killed (kill -9) under idempotent stock-ins and the tills")
        ledger, stop = Ledger(), threading.Event()
        master_port = self.ha.run("redis-master")
        name = "master" if master_port == self.env["REDIS_URL"].split(":")[2].split("/")[0] else "replica"
        threads, idem = self.loads(ledger, stop, mixed=False, idem=True)
        time.sleep(self.a.warm)
        pid = int(self.ha.run("redis-pid", name))
        t_fault = now_ms()
        os.kill(pid, signal.SIGKILL)
        log(f"  redis {name} on {master_port} killed at {time.strftime('%H:%M:%S', time.gmtime())}")
        switched = None
        end = time.monotonic() + self.a.recover
        while time.monotonic() < end:
            p = self.ha.run("redis-master", check=False)
            if p and p != master_port:
                switched = (now_ms() - t_fault) / 1000.0
                break
            time.sleep(0.2)
        self.verdict.check(switched is not None, "Sentinel named another master "
                           f"({'%.1f s after the kill' % switched if switched is not None else 'never'})")
        time.sleep(3)
        with idem.lock:
            before = [a for a in idem.acked if a[3] < t_fault]
        again = random.Random(7).sample(before, max(1, len(before) // 10)) if before else []
        replays = Ledger()
        same, other = 0, []
        resend_until = time.monotonic() + self.a.seconds
        for key, body, rid, _ in again:
            # As a client does: a refusal with Retry-After is sent again, same key.
            while True:
                status, rid2, _ = idem.send(self.bases[hash(key) % len(self.bases)], key, body)
                replays.add("idempotent resend", now_ms(), status, "/api/v1/inventory/stock-in", "", key)
                if status != 503 or not _last.retry_after or time.monotonic() > resend_until:
                    break
                time.sleep(min(5.0, max(0.2, float(_last.retry_after) if _last.retry_after.isdigit() else 1.0)))
            if rid2 == rid:
                same += 1
            elif rid2 is not None:
                other.append((key, rid, rid2))
        time.sleep(max(0, self.a.seconds - (now_ms() - t_fault) / 1000.0))
        stop.set()
        self.join(threads)
        self.ha.run("redis-start")
        log(f"  {len(again)} of {len(before)} keys acknowledged before the kill sent again: {same} answered "
            f"with their first row, {len(other)} with another, refusals {refusals(replays)}")
        self.report("redis", ledger, t_fault)
        answers_sound(ledger, self.verdict, "redis")
        self.verdict.check(not other, f"no key sent again made a second row ({other[:3]})")
        self.verdict.check(same == len(again), f"every key sent again was answered with its first row "
                           f"({same} of {len(again)})")
        twice = psql(self.db, "SELECT notes || ' x' || count(*) FROM stock_movements WHERE notes LIKE 'drill-key-%' "
                              "GROUP BY notes HAVING count(*) > 1").split()
        self.verdict.check(not twice, f"no key took effect twice in the database ({len(twice)}: {twice[:3]})")
        rows_stored(self.db, ledger, self.verdict)
        money_invariants(self.db, self.verdict)

    def startup(self):
        log("== startup: a server process started while the database is down, then the database started")
        self.stop_servers()
        for node in ("node3", "node2", "node1"):
            self.ha.run("stop-node", node)
        s = Server(self.a.server_bin, self.server_env(), os.path.join(self.a.work, "server-startup.log"))
        self.servers = [s]
        time.sleep(self.a.down)
        probes = {}
        for method, path, token, body in (
                ("GET", "/health", None, None), ("GET", "/ready", None, None),
                ("POST", "/api/v1/auth/login", None, {"email": "drill-admin@drill.example.com", "password": "x"}),
                ("GET", f"/api/v1/products/{self.till_products[0]}", self.admin, None),
                ("POST", "/api/v1/pos", self.tills[0]["token"], {"payment_method": "cash", "items": []})):
            st, _, ra, _ = request(s.base, method, path, token, body, timeout=10)
            probes[f"{method} {path.split('?')[0]}"] = f"{st}{' Retry-After ' + ra if ra else ''}"
        log(f"  while the database is down: {probes}")
        alive = s.proc.poll() is None
        self.verdict.check(alive, "the process kept running without its database")
        real = {k: v for k, v in probes.items() if k.split()[1].startswith("/api/")}
        self.verdict.check(all(v.startswith("503 Retry-After") for v in real.values()),
                           f"every real route answered 503 with Retry-After while the database was away ({real})")
        # The database back: its time is when a read-write session first opens.
        started = threading.Thread(target=self.ha.run, args=("start",), daemon=True,
                                   kwargs={"env": {"ERP_HA_WAIT_SECONDS": str(int(self.a.recover))}})
        t_start = now_ms()
        started.start()
        t_db = t_ready = None
        end = time.monotonic() + self.a.recover
        while time.monotonic() < end and alive:
            # The database's time is when its first successful probe was
            # sent, the server's when its first 200 came: the ready time is
            # then long rather than short.
            t = now_ms()
            if t_db is None and writable(self.db):
                t_db = t
            if t_ready is None and s.status("/ready") == 200:
                t_ready = now_ms()
            if t_db is not None and t_ready is not None:
                break
            time.sleep(0.1)
        started.join(self.a.recover)
        log(f"  the database took writes {('%.1f s' % ((t_db - t_start) / 1000.0)) if t_db else 'never'} "
            "after its nodes were started")
        ready = None if t_db is None or t_ready is None else max(0.0, (t_ready - t_db) / 1000.0)
        log(f"  ready {('%.1f s' % ready) if ready is not None else 'never'} after the database answered (aim <= 5 s)")
        self.figures.append(("startup ready", ready, {}))
        self.verdict.check(ready is not None, "/ready turned 200 once the database answered")
        if ready is not None:
            st, _, _, _ = request(s.base, "GET", f"/api/v1/products/{self.till_products[0]}", self.admin)
            self.verdict.check(st == 200, f"a read answers after the start-up ({st})")

    def sync_cost(self):
        """The tills alone, alternately with the synchronous standby and without
        any: what the wait for a standby's flush costs a sale."""
        log("== sync: the tills' latency with a synchronous standby and without")
        lat = defaultdict(list)
        for rnd, mode in enumerate(["on", "off"] * self.a.rounds):
            self.ha.run("sync", mode)
            ledger, stop = Ledger(), threading.Event()
            threads = Tills(self.bases, self.tills, self.till_products, ledger, stop).threads()
            for t in threads:
                t.start()
            time.sleep(self.a.sync_seconds)
            stop.set()
            self.join(threads)
            ms = sorted(w[2] - w[1] for w in ledger.writes if 200 <= w[3] < 300)
            bad = len(ledger.writes) - len(ms)
            lat[mode] += ms
            if ms:
                log(f"  round {rnd // 2 + 1} sync {mode:3s}: {len(ms)} sales, p50 {pct(ms, 50):6.1f} ms, "
                    f"p99 {pct(ms, 99):7.1f} ms, not 2xx {bad}")
        self.ha.run("sync", "on")
        for mode in ("on", "off"):
            ms = sorted(lat[mode])
            if ms:
                log(f"  sync {mode:3s} in all: {len(ms)} sales, p50 {pct(ms, 50):6.1f} ms, p99 {pct(ms, 99):7.1f} ms")
                self.figures.append((f"sync {mode}", None, {"p50_ms": round(pct(ms, 50), 1),
                                                            "p99_ms": round(pct(ms, 99), 1)}))

    def main(self):
        self.start_servers()
        self.seed()
        log(f"drill: servers {', '.join(self.bases)}; {TILLS} tills at {TILLS / TILL_PERIOD:.0f} sales/s, "
            f"16 mixed-write clients; {self.a.seconds:.0f} s per fault")
        for step in self.a.steps:
            t0 = time.monotonic()
            {"kill": lambda: self.pg_fault("kill", signal.SIGKILL),
             "freeze": lambda: self.pg_fault("freeze", signal.SIGSTOP),
             "redis": self.redis_fault, "startup": self.startup, "sync": self.sync_cost}[step]()
            log(f"  ({step} took {time.monotonic() - t0:.0f} s)")
        self.stop_servers()
        log("")
        log("drill figures:")
        for name, first, ref in self.figures:
            if name.startswith("sync "):
                log(f"  tills with {name}: {ref}")
            elif name == "startup ready":
                log(f"  startup: ready {('%.1f s' % first) if first is not None else 'never'} after the database (aim <= 5 s)")
            else:
                log(f"  {name}: first acknowledged write {('%.1f s' % first) if first is not None else 'never'} "
                    f"after the fault (aim <= 15 s); refusals {ref}")
        n_fail = len(self.verdict.failures)
        log(f"drill: {n_fail} failed" + ("" if not n_fail else ":"))
        for f in self.verdict.failures:
            log(f"  FAIL {f[:300]}")
        return 1 if n_fail else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server-bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--ha", default=os.path.join(ROOT, "scripts", "ha.sh"))
    ap.add_argument("--steps", default="kill,freeze,redis,startup")
    ap.add_argument("--seconds", type=float, default=60, help="least load time after each fault")
    ap.add_argument("--after", type=float, default=20,
                    help="load time after the first write acknowledged after a fault")
    ap.add_argument("--recover", type=float, default=600,
                    help="most time after a fault for a new primary or master and an acknowledged write, "
                         "and for a lost node's return")
    ap.add_argument("--warm", type=float, default=8, help="load time before each fault")
    ap.add_argument("--rounds", type=int, default=2, help="rounds of each mode of the sync step")
    ap.add_argument("--sync-seconds", type=float, default=20, help="the tills' time per round of the sync step")
    ap.add_argument("--down", type=float, default=5, help="time the start-up step leaves the database down")
    a = ap.parse_args()
    a.steps = [s for s in a.steps.split(",") if s]
    os.makedirs(a.work, exist_ok=True)
    drill = Drill(a)
    try:
        code = drill.main()
    finally:
        drill.stop_servers()
    sys.exit(code)


if __name__ == "__main__":
    main()
