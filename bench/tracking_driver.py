#!/usr/bin/python3
"""Client side of bench/tracking.sh. Requests go to 127.0.0.1 only.

  tracking_driver.py poll BASE TOKEN CLIENTS SECONDS IDS_FILE LATEST MAP_OUT LATEST_OUT
      CLIENTS threads, each on its own kept-alive connection, poll for SECONDS:
      every 5 seconds GET /distribution/map, then LATEST reads of
      /shipments/{id}/tracking/latest for shipment ids drawn from IDS_FILE (one a
      line). The first cycle of each client is unmeasured. Appends the measured
      latencies (ms) to MAP_OUT and LATEST_OUT and prints
      "cycles=N errors=E late=L" (late: cycles that overran their 5 seconds).
"""
import http.client
import random
import sys
import threading
import time
import urllib.parse

PERIOD = 5.0


def connect(base):
    u = urllib.parse.urlparse(base)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("tracking_driver: requests go to the loopback address only")
    return http.client.HTTPConnection(u.hostname, u.port, timeout=120)


def cmd_poll(base, token, clients, seconds, ids_file, latest, map_out, latest_out):
    clients, seconds, latest = int(clients), float(seconds), int(latest)
    ids = [line.strip() for line in open(ids_file) if line.strip()]
    maps, lasts = [], []
    counts = {"cycles": 0, "errors": 0, "late": 0}
    lock = threading.Lock()
    start = threading.Barrier(clients)
    headers = {"Authorization": "Bearer " + token}

    def get(conn, path):
        t0 = time.perf_counter()
        conn.request("GET", path, headers=headers)
        res = conn.getresponse()
        res.read()
        return (time.perf_counter() - t0) * 1000.0, res.status == 200

    def client(n):
        rnd = random.Random(n)
        conn = connect(base)
        my_maps, my_lasts, cycles, errors, late = [], [], 0, 0, 0
        start.wait()
        # Spread the clients over the period, as independent screens would be.
        time.sleep(PERIOD * n / clients)
        end = time.perf_counter() + seconds
        first = True
        while time.perf_counter() < end:
            t0 = time.perf_counter()
            ms, ok = get(conn, "/api/v1/distribution/map")
            errors += not ok
            if not first:
                my_maps.append(ms)
            for _ in range(latest):
                ms, ok = get(conn, "/api/v1/shipments/%s/tracking/latest" % rnd.choice(ids))
                errors += not ok
                if not first:
                    my_lasts.append(ms)
            first = False
            cycles += 1
            left = PERIOD - (time.perf_counter() - t0)
            if left > 0:
                time.sleep(left)
            else:
                late += 1
        conn.close()
        with lock:
            maps.extend(my_maps)
            lasts.extend(my_lasts)
            counts["cycles"] += cycles
            counts["errors"] += errors
            counts["late"] += late

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for out, times in ((map_out, maps), (latest_out, lasts)):
        with open(out, "a") as f:
            for ms in times:
                f.write("%.3f\n" % ms)
    print("cycles=%(cycles)d errors=%(errors)d late=%(late)d" % counts)


def main():
    if len(sys.argv) != 10 or sys.argv[1] != "poll":
        sys.exit(__doc__)
    cmd_poll(*sys.argv[2:])


if __name__ == "__main__":
    main()
