#!/usr/bin/python3
"""Client side of bench/ledger.sh. Requests go to 127.0.0.1 only.

  ledger_driver.py time BASE PATH TOKEN WARM RUNS OUT
      WARM unmeasured then RUNS measured GETs on one kept-alive connection;
      appends the measured latencies (ms) to OUT, prints "status bytes" of the
      last answer.
  ledger_driver.py pgbench-log WARM OUT FILE...
      appends the per-transaction latencies of a pgbench -l log (in run
      order, the first WARM dropped) to OUT.
  ledger_driver.py stats FILE
      "median_ms p95_ms" of the latencies in FILE.
  ledger_driver.py literal SCRIPT DEFINES
      the traced pgbench script with its -D values written in as SQL literals
      (for EXPLAIN).
  ledger_driver.py mixed BASE TOKEN SECONDS CLIENTS TB_PATH ACCOUNTS
      CLIENTS writers create and post 4-line journals of every type for SECONDS
      while one reader runs TB_PATH in a loop; prints
      "journals=N errors=E tb_runs=R tb_median_ms=M tb_p95_ms=P".
"""
import http.client
import json
import random
import re
import sys
import threading
import time
import urllib.parse


def connect(base):
    u = urllib.parse.urlparse(base)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("ledger_driver: requests go to the loopback address only")
    return http.client.HTTPConnection(u.hostname, u.port, timeout=120)


def request(conn, method, path, token, body=None, key=None):
    headers = {"Authorization": "Bearer " + token}
    if body is not None:
        headers["Content-Type"] = "application/json"
    if key is not None:
        headers["Idempotency-Key"] = key
    conn.request(method, path, body=body, headers=headers)
    res = conn.getresponse()
    data = res.read()
    return res.status, data


def median_p95(values):
    v = sorted(values)
    if not v:
        return 0.0, 0.0
    n = len(v)
    median = v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
    p95 = v[max(0, -(-95 * n // 100) - 1)]  # nearest rank
    return median, p95


def append(out, times):
    with open(out, "a") as fh:
        for t in times:
            fh.write(f"{t:.3f}\n")


def cmd_stats(path):
    with open(path) as fh:
        m, p = median_p95([float(x) for x in fh if x.strip()])
    print(f"{m:.1f} {p:.1f}")


def cmd_time(base, path, token, warm, runs, out):
    conn = connect(base)
    times = []
    status, size = 0, 0
    for i in range(int(warm) + int(runs)):
        t0 = time.perf_counter()
        status, data = request(conn, "GET", path, token)
        dt = (time.perf_counter() - t0) * 1000
        size = len(data)
        if status != 200:
            sys.exit(f"ledger_driver: {path} answered {status}: {data[:300]!r}")
        if i >= int(warm):
            times.append(dt)
    append(out, times)
    print(f"{status} {size}")


def cmd_pgbench_log(warm, out, files):
    rows = []
    for f in files:
        with open(f) as fh:
            for line in fh:
                parts = line.split()
                # client_id transaction_no time_us script_no time_epoch time_us_part
                rows.append((int(parts[4]), int(parts[5]), int(parts[1]), int(parts[2])))
    rows.sort()
    append(out, [r[3] / 1000 for r in rows[int(warm):]])


def cmd_literal(script, defines):
    values = {}
    with open(defines, encoding="utf-8") as fh:
        for kv in fh.read().split("\0"):
            if kv:
                k, _, v = kv.partition("=")
                values[k] = v
    with open(script, encoding="utf-8") as fh:
        for line in fh:
            if line.startswith("\\"):
                continue
            line = re.sub(r":(s\d+p\d+)\b",
                          lambda m: "'" + values[m.group(1)].replace("'", "''") + "'", line)
            sys.stdout.write(line)


def cmd_mixed(base, token, seconds, clients, tb_path, accounts):
    accounts = accounts.split(",")
    types = ["general", "cash_disbursement", "cash_receipt", "bank_disbursement", "bank_receipt",
             "customer_deposit_receipt", "customer_deposit_usage"]
    deadline = time.monotonic() + float(seconds)
    lock = threading.Lock()
    counts = {"journals": 0, "errors": 0}
    errors = []
    tb_times = []
    run = str(int(time.time()))

    def writer(w):
        conn = connect(base)
        rng = random.Random(w)
        seq = 0
        while time.monotonic() < deadline:
            seq += 1
            a = [rng.choice(accounts) for _ in range(4)]
            x, y = rng.randint(1, 900000), rng.randint(1, 900000)
            body = json.dumps({
                "journal_type": rng.choice(types),
                "description": f"mixed {w}/{seq}",
                "lines": [
                    {"account_code": a[0], "debit": str(x), "credit": "0"},
                    {"account_code": a[1], "debit": "0", "credit": str(x)},
                    {"account_code": a[2], "debit": str(y), "credit": "0"},
                    {"account_code": a[3], "debit": "0", "credit": str(y)},
                ],
            })
            try:
                status, data = request(conn, "POST", "/api/v1/accounting/journals", token, body,
                                       f"mixed-{run}-{w}-{seq}-c")
                if status == 201:
                    jid = json.loads(data)["data"]["id"]
                    status, data = request(conn, "POST", f"/api/v1/accounting/journals/{jid}/post",
                                           token, "{}", f"mixed-{run}-{w}-{seq}-p")
                ok = status == 200
            except Exception as e:  # noqa: BLE001 - every failure counts as an error
                ok, status, data = False, 0, str(e).encode()
                conn = connect(base)
            with lock:
                if ok:
                    counts["journals"] += 1
                else:
                    counts["errors"] += 1
                    if len(errors) < 5:
                        errors.append(f"{status} {data[:200]!r}")

    def reader():
        conn = connect(base)
        while time.monotonic() < deadline:
            t0 = time.perf_counter()
            status, data = request(conn, "GET", tb_path, token)
            dt = (time.perf_counter() - t0) * 1000
            with lock:
                if status == 200:
                    tb_times.append(dt)
                else:
                    counts["errors"] += 1
                    if len(errors) < 5:
                        errors.append(f"{status} {data[:200]!r}")

    threads = [threading.Thread(target=writer, args=(w,)) for w in range(int(clients))]
    threads.append(threading.Thread(target=reader))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    m, p = median_p95(tb_times)
    print(f"journals={counts['journals']} errors={counts['errors']} tb_runs={len(tb_times)} "
          f"tb_median_ms={m:.1f} tb_p95_ms={p:.1f}")
    for e in errors:
        print("error: " + e, file=sys.stderr)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "time":
        cmd_time(*args)
    elif cmd == "pgbench-log":
        cmd_pgbench_log(args[0], args[1], args[2:])
    elif cmd == "stats":
        cmd_stats(*args)
    elif cmd == "literal":
        cmd_literal(*args)
    elif cmd == "mixed":
        cmd_mixed(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
