#!/usr/bin/python3
"""Client side of bench/dashboard.sh. Requests go to 127.0.0.1 only.

  dashboard_driver.py load BASE PATH TOKENS CLIENTS SECONDS OUT [REDIS_PORT]
      CLIENTS threads, each on its own kept-alive connection, GET PATH in a
      loop for SECONDS; client c signs in with line c % n of TOKENS ("token
      cache-key" lines, one per store scope). With REDIS_PORT each request is
      preceded by a DEL of the client's cache key on that Redis (127.0.0.1),
      so that it finds no cached figures. The first request of each client is
      unmeasured. Appends the latencies (ms) to OUT and prints
      "requests=N errors=E seconds=S".
  dashboard_driver.py del REDIS_PORT KEY
      deletes KEY on the Redis at 127.0.0.1:REDIS_PORT.
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ledger_driver import append, connect, request  # noqa: E402


class Redis:
    """Just enough of the Redis protocol for DEL."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        self.buf = b""

    def delete(self, key):
        k = key.encode()
        self.sock.sendall(b"*2\r\n$3\r\nDEL\r\n$%d\r\n%s\r\n" % (len(k), k))
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("redis closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        if not line.startswith(b":"):
            raise RuntimeError("redis: %r" % line)


def cmd_load(base, path, tokens, clients, seconds, out, redis_port=None):
    clients, seconds = int(clients), float(seconds)
    with open(tokens) as fh:
        scopes = [line.rstrip("\n").split(" ", 1) for line in fh if line.strip()]
    times, errors, count, lock = [], [0], [0], threading.Lock()
    start = threading.Barrier(clients)

    def client(c):
        token, key = scopes[c % len(scopes)]
        conn = connect(base)
        cache = Redis(redis_port) if redis_port else None
        mine, failed, n = [], 0, 0
        start.wait()
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            if cache:
                cache.delete(key)
            t0 = time.perf_counter()
            status, _ = request(conn, "GET", path, token)
            ms = (time.perf_counter() - t0) * 1000.0
            if status != 200:
                failed += 1
            elif n > 0:
                mine.append(ms)
            n += 1
        conn.close()
        with lock:
            times.extend(mine)
            errors[0] += failed
            count[0] += n

    t0 = time.perf_counter()
    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    append(out, times)
    print("requests=%d errors=%d seconds=%.1f" % (count[0], errors[0], time.perf_counter() - t0))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "del":
        Redis(sys.argv[2]).delete(sys.argv[3])
    elif len(sys.argv) in (8, 9) and sys.argv[1] == "load":
        cmd_load(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
