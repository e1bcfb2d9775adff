#!/usr/bin/python3
"""A burst of large request bodies sent in parallel, with the server's resident
memory before, at the peak and a while after.

  memburst.py PID PORT PATH [--requests N] [--parallel N] [--size BYTES] [--settle SECONDS]
              [--timeout SECONDS]

With --parallel, at most that many requests are open at once (all of them otherwise).
--timeout bounds each socket operation of a request (60 s by default).

Prints one line of figures (MiB) and the answers by status, e.g.
  rss_mib before=41 peak=180 after=43 answers=401:10,429:290
"""
import argparse
import socket
import threading
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def send(port, path, body, out, i, timeout=60):
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    status = 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(head)
            try:
                s.sendall(body)
            except OSError:
                pass  # refused early: the answer may still be there to read
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            if data.startswith(b"HTTP/1.1 "):
                status = int(data[9:12])
    except OSError:
        status = 0
    out[i] = status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pid", type=int)
    ap.add_argument("port", type=int)
    ap.add_argument("path")
    ap.add_argument("--requests", type=int, default=300)
    ap.add_argument("--parallel", type=int, default=0)
    ap.add_argument("--size", type=int, default=9_900_000)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--settle", type=float, default=10)
    a = ap.parse_args()

    filler = a.size - len('{"email":"burst@example.com","password":""}')
    body = ('{"email":"burst@example.com","password":"' + "x" * filler + '"}').encode()
    before = rss_mib(a.pid)
    peak = before
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, rss_mib(a.pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    statuses = [0] * a.requests
    slots = threading.Semaphore(a.parallel if a.parallel > 0 else a.requests)

    def one(i):
        with slots:
            send(a.port, a.path, body, statuses, i, a.timeout)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(a.requests)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.2)
    done.set()
    sampler.join()
    time.sleep(a.settle)
    after = rss_mib(a.pid)
    counts = {}
    for s in statuses:
        counts[s] = counts.get(s, 0) + 1
    answers = ",".join(f"{k}:{v}" for k, v in sorted(counts.items()))
    print(f"rss_mib before={before} peak={peak} after={after} answers={answers}")


if __name__ == "__main__":
    main()
