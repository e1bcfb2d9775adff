#!/usr/bin/python3
"""Client side of bench/lhpp.sh. Requests go to 127.0.0.1 only.

  lhpp_driver.py load BASE TOKEN CLIENTS ROUNDS TARGETS OUT_PREFIX [SCENARIO]
      CLIENTS threads, each on its own kept-alive connection, run ROUNDS rounds
      of GET /lhpp (page 1), GET /lhpp/{id} and one POST /lhpp/{id}/payments
      of 1,000 in cash for an unpaid delivery order; TARGETS holds "sheet|do"
      lines, client c takes lines c, c + CLIENTS, ... SCENARIO "sales" runs
      the same on /lhpp/sales with "sheet|invoice" lines, and the list's page 1
      of the sheets still unbilled (status=belum_ditagih) after the list. The
      first round of each client is unmeasured. Appends the latencies (ms) to
      OUT_PREFIX.list.ms, .status.ms (sales), .get.ms and .pay.ms and prints
      "requests=N errors=E seconds=S". Each
      payment has an idempotency key of its own run, so none is a replay.
"""
import json
import os
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ledger_driver import append, connect, request  # noqa: E402

# A billing-visit read over every visit can take minutes under load.
TIMEOUT = 1800

# The route prefix and the payment's line key of each scenario.
SCENARIOS = {
    "delivery": ("/api/v1/lhpp", "do_id"),
    "sales": ("/api/v1/lhpp/sales", "invoice_id"),
}


def cmd_load(base, token, clients, rounds, targets, prefix, scenario="delivery"):
    clients, rounds = int(clients), int(rounds)
    api, line_key = SCENARIOS[scenario]
    with open(targets) as fh:
        pairs = [tuple(int(x) for x in line.split("|")) for line in fh if line.strip()]
    times = {"list": [], "get": [], "pay": []}
    if scenario == "sales":
        times["status"] = []
    errors, lock = [0], threading.Lock()
    start = threading.Barrier(clients)
    run = uuid.uuid4().hex[:12]

    def client(c):
        conn = connect(base)
        conn.timeout = TIMEOUT
        mine = {k: [] for k in times}
        failed = 0
        start.wait()
        for i in range(rounds):
            sheet, line = pairs[(c + i * clients) % len(pairs)]
            body = json.dumps({line_key: line, "amount": 1000, "payment_method": "cash"})
            steps = [
                ("list", "GET", api + "?page=1", None, None),
                ("get", "GET", "%s/%d" % (api, sheet), None, None),
                ("pay", "POST", "%s/%d/payments" % (api, sheet), body,
                 "lhpp-bench-%s-%d-%d" % (run, c, i)),
            ]
            if "status" in times:
                steps.insert(1, ("status", "GET", api + "?page=1&status=belum_ditagih", None, None))
            for kind, method, path, data, key in steps:
                t0 = time.perf_counter()
                try:
                    status, _ = request(conn, method, path, token, data, key)
                except OSError:  # a timeout or a dropped connection
                    status = 0
                    conn.close()
                    conn = connect(base)
                    conn.timeout = TIMEOUT
                ms = (time.perf_counter() - t0) * 1000.0
                if status != 200:
                    failed += 1
                elif i > 0:
                    mine[kind].append(ms)
        conn.close()
        with lock:
            for k in times:
                times[k].extend(mine[k])
            errors[0] += failed

    t0 = time.perf_counter()
    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - t0
    for k, v in times.items():
        append("%s.%s.ms" % (prefix, k), v)
    print("requests=%d errors=%d seconds=%.1f" % (clients * rounds * len(times), errors[0], seconds))


def main():
    if len(sys.argv) not in (8, 9) or sys.argv[1] != "load" or (
            len(sys.argv) == 9 and sys.argv[8] not in SCENARIOS):
        sys.exit(__doc__)
    cmd_load(*sys.argv[2:])


if __name__ == "__main__":
    main()
