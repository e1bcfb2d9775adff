#!/usr/bin/env python3
"""The disk's own flush latency at a given pace, as one line: a file under
DIR gets an 8 KB write and an fdatasync RATE times a second for SECONDS (a
COMMIT's WAL flush, without PostgreSQL). Every durable commit waits for such
a flush, so a flush stall here is a stall of every sale in flight.

usage: disk_flush.py DIR RATE SECONDS"""
import os
import sys
import time

directory, rate, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
path = os.path.join(directory, f"disk_flush.{os.getpid()}.tmp")
size = 16 << 20
block = b"\0" * 8192
fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600)
try:
    # Written through once first, as PostgreSQL fills a WAL segment before use.
    for off in range(0, size, 1 << 20):
        os.pwrite(fd, b"\0" * (1 << 20), off)
    os.fsync(fd)
    took = []
    start = time.monotonic()
    off = 0
    while True:
        due = start + len(took) / rate
        now = time.monotonic()
        if now - start >= seconds:
            break
        if due > now:
            time.sleep(due - now)
        t = time.monotonic()
        os.pwrite(fd, block, off)
        os.fdatasync(fd)
        took.append((time.monotonic() - t) * 1000)
        off = (off + len(block)) % size
finally:
    os.close(fd)
    os.unlink(path)

took.sort()
def at(q):
    return took[min(len(took) - 1, int(q * len(took)))]
over = sum(1 for ms in took if ms > 25)
print(f"{len(took)} flushes of 8 KB at {rate:g}/s: p50 {at(0.5):.2f} ms, p99 {at(0.99):.2f} ms, "
      f"longest {took[-1]:.2f} ms; {over} over 25 ms")
