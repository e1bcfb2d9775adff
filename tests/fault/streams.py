#!/usr/bin/python3
"""Concurrent callers of a large answer, with the server's resident memory and
the latency of a small public read while they run.

  streams.py PID PORT PATH TOKEN PROBE_PATH [--callers N] [--settle SECONDS]
             [--timeout SECONDS] [--baseline SECONDS]

N callers (10) GET PATH at once with the bearer TOKEN, each on its own
connection, reading the whole answer. Meanwhile one client GETs PROBE_PATH
(no token) over and over on a kept-alive connection, and the server's
resident memory is sampled. With --baseline, the read runs alone that long
first, for comparison. The high-water mark is reset first (clear_refs),
so the peak is the kernel's own count. Prints one line, e.g.

  rss_mib before=41 peak=180 after=43 answers=200:10 answer_mib=47.1-47.1
  probe n=812 failed=0 p50_ms=1.2 p99_ms=6.1 max_ms=19.4 alone_p99_ms=2.0 alone_max_ms=4.1
"""
import argparse
import http.client
import multiprocessing
import threading
import time


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def caller(port, path, token, timeout, out, i):
    status, size = 0, 0
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        conn.request("GET", path, headers={"Authorization": "Bearer " + token})
        resp = conn.getresponse()
        status = resp.status
        while True:
            chunk = resp.read(1 << 16)
            if not chunk:
                break
            size += len(chunk)
        conn.close()
    except (OSError, http.client.HTTPException):
        status = 0
    out[i] = (status, size)


def probe(port, path, stop, results):
    """Runs in a process of its own, so the readers of the large answers do
    not delay it; puts (times, failures) in ms on results."""
    conn = None
    times, failures = [], []
    while not stop.is_set():
        t0 = time.perf_counter()
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", path)
            resp = conn.getresponse()
            resp.read()
            ok = resp.status == 200
        except (OSError, http.client.HTTPException):
            ok = False
            conn = None
        ms = (time.perf_counter() - t0) * 1000.0
        if ok:
            times.append(ms)
        else:
            failures.append(ms)
        time.sleep(0.01)
    results.put((times, failures))


def probing(port, path):
    """Starts the probe; the returned function stops it and gives its figures."""
    stop, results = multiprocessing.Event(), multiprocessing.Queue()
    proc = multiprocessing.Process(target=probe, args=(port, path, stop, results))
    proc.start()

    def finish():
        stop.set()
        got = results.get()
        proc.join()
        return got
    return finish


def quantile(values, q):
    if not values:
        return 0.0
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pid", type=int)
    ap.add_argument("port", type=int)
    ap.add_argument("path")
    ap.add_argument("token")
    ap.add_argument("probe_path")
    ap.add_argument("--callers", type=int, default=10)
    ap.add_argument("--settle", type=float, default=10)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--baseline", type=float, default=0)
    a = ap.parse_args()

    # The read alone first, for comparison.
    alone = []
    if a.baseline > 0:
        finish = probing(a.port, a.probe_path)
        time.sleep(a.baseline)
        alone, _ = finish()

    before = status_kib(a.pid, "VmRSS") // 1024
    try:
        with open(f"/proc/{a.pid}/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM
    except OSError:
        pass
    finish = probing(a.port, a.probe_path)
    time.sleep(0.3)  # the probe's connection is up before the load starts
    out = [None] * a.callers
    threads = [threading.Thread(target=caller, args=(a.port, a.path, a.token, a.timeout, out, i))
               for i in range(a.callers)]
    sampled = 0
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        sampled = max(sampled, status_kib(a.pid, "VmRSS"))
        time.sleep(0.05)
    for t in threads:
        t.join()
    times, failures = finish()
    peak = max(status_kib(a.pid, "VmHWM"), sampled) // 1024
    time.sleep(a.settle)
    after = status_kib(a.pid, "VmRSS") // 1024

    counts = {}
    for status, _ in out:
        counts[status] = counts.get(status, 0) + 1
    answers = ",".join(f"{k}:{v}" for k, v in sorted(counts.items()))
    largest = max(size for _, size in out) / (1 << 20)
    smallest = min(size for _, size in out) / (1 << 20)
    print(f"rss_mib before={before} peak={peak} after={after} answers={answers} "
          f"answer_mib={smallest:.1f}-{largest:.1f} probe n={len(times)} failed={len(failures)} "
          f"p50_ms={quantile(times, 0.5):.1f} p99_ms={quantile(times, 0.99):.1f} "
          f"max_ms={max(times + failures, default=0):.1f} alone_p99_ms={quantile(alone, 0.99):.1f} "
          f"alone_max_ms={max(alone, default=0):.1f}")


if __name__ == "__main__":
    main()
