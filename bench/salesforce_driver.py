#!/usr/bin/python3
"""Client side of bench/salesforce.sh. Requests go to 127.0.0.1 only.

  salesforce_driver.py concurrent BASE PATH TOKEN CLIENTS RUNS OUT
      CLIENTS threads, each on its own kept-alive connection, send RUNS GETs
      of PATH at once; appends every latency (ms) to OUT and prints
      "requests=N errors=E wall_s=W".
"""
import sys
import threading
import time

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from ledger_driver import append, connect, request  # noqa: E402


def cmd_concurrent(base, path, token, clients, runs, out):
    times, errors, lock = [], [0], threading.Lock()
    start = threading.Barrier(int(clients))

    def worker():
        conn = connect(base)
        mine = []
        start.wait()
        for _ in range(int(runs)):
            t0 = time.perf_counter()
            status, _ = request(conn, "GET", path, token)
            mine.append((time.perf_counter() - t0) * 1000)
            if status != 200:
                with lock:
                    errors[0] += 1
        with lock:
            times.extend(mine)

    t0 = time.perf_counter()
    threads = [threading.Thread(target=worker) for _ in range(int(clients))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    append(out, times)
    print(f"requests={len(times)} errors={errors[0]} wall_s={time.perf_counter() - t0:.1f}")


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] != "concurrent":
        sys.exit(__doc__)
    cmd_concurrent(*sys.argv[2:])
