#!/usr/bin/python3
"""Client side of bench/delivery_orders.sh. Requests go to 127.0.0.1 only.

  delivery_orders_driver.py load BASE PATH TOKEN CLIENTS REQUESTS OUT
      CLIENTS threads, each on its own kept-alive connection, send REQUESTS GETs
      of PATH (the first one of each unmeasured); appends the measured latencies
      (ms) to OUT and prints "requests=N errors=E seconds=S".
"""
import http.client
import sys
import threading
import time
import urllib.parse


def connect(base):
    u = urllib.parse.urlparse(base)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("delivery_orders_driver: requests go to the loopback address only")
    return http.client.HTTPConnection(u.hostname, u.port, timeout=120)


def cmd_load(base, path, token, clients, requests, out):
    clients, requests = int(clients), int(requests)
    times, errors, lock = [], [0], threading.Lock()
    start = threading.Barrier(clients)

    def client():
        conn = connect(base)
        mine, failed = [], 0
        start.wait()
        for i in range(requests):
            t0 = time.perf_counter()
            conn.request("GET", path, headers={"Authorization": "Bearer " + token})
            res = conn.getresponse()
            res.read()
            ms = (time.perf_counter() - t0) * 1000.0
            if res.status != 200:
                failed += 1
            elif i > 0:
                mine.append(ms)
        conn.close()
        with lock:
            times.extend(mine)
            errors[0] += failed

    t0 = time.perf_counter()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - t0
    with open(out, "a") as f:
        for ms in times:
            f.write("%.3f\n" % ms)
    print("requests=%d errors=%d seconds=%.1f" % (clients * requests, errors[0], seconds))


def main():
    if len(sys.argv) < 2 or sys.argv[1] != "load" or len(sys.argv) != 8:
        sys.exit(__doc__)
    cmd_load(*sys.argv[2:])


if __name__ == "__main__":
    main()
