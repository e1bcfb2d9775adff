#!/usr/bin/python3
"""Requests no well-behaved client sends, on raw sockets against the running
server, each followed by a check that the process is alive and answers a
normal request within 1 s. Before each case the process's peak resident memory
is reset (/proc/PID/clear_refs), after it the peak is read (VmHWM), so every
case prints what it cost.

  protocol.py PID PORT [--json-path PATH]

Prints one line per case:
  PASS|FAIL  case  status=400 closed=yes hidden=no  rss_mib idle=41 peak=43  [why]
and exits 1 when any case failed. A case fails when its answer, or its close,
is not what HTTP/1.1 asks, when a request hidden after a refused one is
served, when the process is gone or slow to answer after it, or when its peak
memory is past its bound.
"""
import argparse
import os
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
MIB = 1 << 20


def status_of(path):
    out = {}
    with open(path) as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out


def rss_mib(pid):
    return int(status_of(f"/proc/{pid}/status")["VmRSS"].split()[0]) // 1024


def peak_mib(pid):
    return int(status_of(f"/proc/{pid}/status")["VmHWM"].split()[0]) // 1024


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def connect(port, timeout=15):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class Exchange:
    """Sends `data` (bytes, or a generator of bytes) on a thread while reading
    everything the server answers until it closes or `timeout` passes."""

    def __init__(self, port, data, timeout=15):
        self.received = b""
        self.closed = False
        self.reset = False
        s = connect(port, timeout)
        stop = threading.Event()

        def sender():
            try:
                pieces = [data] if isinstance(data, bytes) else data
                for p in pieces:
                    if stop.is_set():
                        return
                    s.sendall(p)
            except OSError:
                pass

        t = threading.Thread(target=sender, daemon=True)
        t.start()
        deadline = time.time() + timeout
        try:
            while time.time() < deadline:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    self.closed = True
                    break
                self.received += chunk
        except ConnectionResetError:
            # Closed with the client's bytes unread: a close all the same.
            self.closed = True
            self.reset = True
        stop.set()
        s.close()
        t.join(timeout=5)

    def statuses(self):
        out = []
        for part in self.received.split(b"HTTP/1.")[1:]:
            try:
                out.append(int(part[2:5]))
            except ValueError:
                pass
        return out

    def first_head(self):
        return self.received.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def normal_request(port, timeout=1.0):
    """GET /health on a new connection: its status, 0 when none in time."""
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0
    except (OSError, ValueError):
        return 0


HIDDEN = b"GET /health?hidden=1 HTTP/1.1\r\nHost: x\r\n\r\n"
POST = b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\n"
CHUNKED = POST + b"Transfer-Encoding: chunked\r\n\r\n"


def repeat(piece, total, step=MIB):
    """`total` bytes of `piece` repeated, in pieces of about `step`."""
    block = piece * (step // len(piece))
    sent = 0
    while sent < total:
        n = min(len(block), total - sent)
        yield block[:n]
        sent += n


def chained(*parts):
    for p in parts:
        if isinstance(p, bytes):
            yield p
        else:
            yield from p


def refused(port, data, status, timeout=15):
    """The first answer is `status` with Connection: close, the connection
    closes, and nothing after it is answered."""
    ex = Exchange(port, data, timeout)
    got = ex.statuses()
    head = ex.first_head()
    ok = got[:1] == [status] and len(got) == 1 and ex.closed and "Connection: close" in head
    why = "" if ok else f"answers={got} closed={ex.closed}"
    return ok, {"status": got[0] if got else 0, "closed": ex.closed,
                "hidden": len(got) > 1}, why


def case_json_as_multipart(port, json_path, parallel=4, size=9_900_000):
    """A JSON body of ~5,000,000 values declared multipart/form-data to a JSON
    route, `parallel` at once: each refused by the value cap."""
    n = size // 2 - 1
    body = b"[" + b"0," * (n - 1) + b"0]"
    head = (f"POST {json_path} HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=x\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    results = [None] * parallel

    def one(i):
        pieces = (body[o:o + MIB] for o in range(0, len(body), MIB))
        results[i] = Exchange(port, chained(head, pieces), timeout=60).statuses()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    firsts = [r[0] if r else 0 for r in results]
    ok = all(s == 413 for s in firsts)
    return ok, {"status": ",".join(map(str, firsts)), "closed": True, "hidden": False}, \
        "" if ok else f"answers={firsts}"


def case_held_open(port, conns, opening):
    """`conns` connections that sent `opening` (a header section begun and
    never ended, or nothing) held open; a normal request is answered meanwhile."""
    socks = []
    for _ in range(conns):
        s = connect(port)
        if opening:
            s.sendall(opening)
        socks.append(s)
    st = normal_request(port)
    for s in socks:
        s.close()
    return st == 200, {"status": st, "closed": True, "hidden": False}, \
        "" if st == 200 else "not answered while they were open"


def case_pipelined(port, n=100):
    data = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n" * (n - 1) + \
        b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
    ex = Exchange(port, data)
    got = ex.statuses()
    ok = got == [200] * n and ex.closed
    return ok, {"status": f"{len(got)}x200" if ok else got[:3], "closed": ex.closed,
                "hidden": False}, "" if ok else f"{len(got)} answers"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pid", type=int)
    ap.add_argument("port", type=int)
    ap.add_argument("--json-path", default="/api/v1/auth/login")
    a = ap.parse_args()
    port, pid = a.port, a.pid

    cases = [
        # Framing decided from the header section.
        ("TE gzip, a request hidden in the body", 64,
         lambda: refused(port, POST + b"Transfer-Encoding: gzip\r\n\r\n" + HIDDEN, 400)),
        ("TE identity", 64,
         lambda: refused(port, POST + b"Transfer-Encoding: identity\r\n\r\n" + HIDDEN, 400)),
        ("TE xchunked", 64,
         lambda: refused(port, POST + b"Transfer-Encoding: xchunked\r\n\r\n" + HIDDEN, 400)),
        ("TE chunked, gzip", 64,
         lambda: refused(port, POST + b"Transfer-Encoding: chunked, gzip\r\n\r\n" + HIDDEN, 400)),
        ("TE gzip, chunked (not decoded)", 64,
         lambda: refused(port, POST + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + HIDDEN,
                         501)),
        ("TE with Content-Length", 64,
         lambda: refused(port, POST + b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
                         b"0\r\n\r\n" + HIDDEN, 400)),
        ("Content-Lengths that differ", 64,
         lambda: refused(port, POST + b"Content-Length: 2\r\nContent-Length: 3\r\n\r\nab" + HIDDEN,
                         400)),
        ("HTTP/1.0 keep-alive with TE chunked", 64,
         lambda: refused(port, b"POST /api/v1/auth/login HTTP/1.0\r\nConnection: keep-alive\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + HIDDEN, 400)),
        ("HTTP/1.1 without Host", 64,
         lambda: refused(port, b"GET /health HTTP/1.1\r\n\r\n" + HIDDEN, 400)),
        ("two Host lines", 64,
         lambda: refused(port, b"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + HIDDEN, 400)),
        # Chunked bodies framed badly.
        ("chunk size zz", 64, lambda: refused(port, CHUNKED + b"zz\r\nab\r\n0\r\n\r\n" + HIDDEN, 400)),
        ("chunk size -1", 64, lambda: refused(port, CHUNKED + b"-1\r\nab\r\n0\r\n\r\n" + HIDDEN, 400)),
        ("chunk size 0x2", 64, lambda: refused(port, CHUNKED + b"0x2\r\nab\r\n0\r\n\r\n" + HIDDEN, 400)),
        ("chunk size past 64 bits", 64,
         lambda: refused(port, CHUNKED + b"1ffffffffffffffff\r\nab\r\n0\r\n\r\n" + HIDDEN, 400)),
        ("chunk without its CRLF", 64,
         lambda: refused(port, CHUNKED + b"2\r\nabXY0\r\n\r\n" + HIDDEN, 400)),
        ("trailer of 1 MB", 64,
         lambda: refused(port, chained(CHUNKED + b"2\r\nab\r\n0\r\nX-T: ",
                                       repeat(b"t", MIB), b"\r\n\r\n" + HIDDEN), 400)),
        ("chunk extension of 100 MB", 64,
         lambda: refused(port, chained(CHUNKED + b"2;e=", repeat(b"e", 100 * MIB),
                                       b"\r\nab\r\n0\r\n\r\n"), 400)),
        ("100 MB of leading zeros", 64,
         lambda: refused(port, chained(CHUNKED, repeat(b"0", 100 * MIB), b"2\r\nab\r\n0\r\n\r\n"),
                         400)),
        # Bodies checked by what they are.
        ("4 x 9.9 MB JSON of 5,000,000 values declared multipart", 4 * 10 * 4,
         lambda: case_json_as_multipart(port, a.json_path)),
        # What already held.
        ("100 MB body declared", 64,
         lambda: refused(port, chained(POST + f"Content-Length: {100 * MIB}\r\n\r\n".encode(),
                                       repeat(b"x", 100 * MIB)), 413)),
        ("10,000 header lines", 64,
         lambda: refused(port, b"GET /health HTTP/1.1\r\nHost: x\r\n" + b"X-A: b\r\n" * 10000 +
                         b"\r\n", 431)),
        ("64 KB URL", 64,
         lambda: refused(port, b"GET /health?" + b"q" * 65536 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
                         431)),
        ("JSON nested 100,000 deep", 64,
         lambda: (lambda ex: (ex.statuses()[:1] == [400],
                              {"status": (ex.statuses() or [0])[0], "closed": ex.closed,
                               "hidden": False}, ""))(
             Exchange(port, POST + b"Content-Type: application/json\r\nContent-Length: 100000\r\n"
                      b"Connection: close\r\n\r\n" + b"[" * 100000))),
        ("100 pipelined requests", 64, lambda: case_pipelined(port)),
        ("200 header sections never ended", 64,
         lambda: case_held_open(port, 200, b"GET /health HTTP/1.1\r\nHost: x\r\nX-A: ")),
        ("1,000 idle connections", 64, lambda: case_held_open(port, 1000, b"")),
    ]

    failed = 0
    can_reset = reset_peak(pid)
    if not can_reset:
        print("note: the peak cannot be reset here; peaks are the process's so far")
    for name, bound_mib, run in cases:
        idle = rss_mib(pid)
        reset_peak(pid)
        try:
            ok, seen, why = run()
        except OSError as e:
            ok, seen, why = False, {"status": 0, "closed": False, "hidden": False}, f"socket: {e}"
        peak = peak_mib(pid)
        alive = True
        try:
            os.kill(pid, 0)
        except OSError:
            alive = False
        after = normal_request(port) if alive else 0
        if not alive:
            ok, why = False, "the process is gone"
        elif after != 200:
            ok, why = False, f"a normal request got {after} within 1 s"
        elif can_reset and peak > idle + bound_mib:
            ok, why = False, f"peak past idle + {bound_mib} MiB"
        failed += 0 if ok else 1
        print(f"{'PASS' if ok else 'FAIL'}  {name}  status={seen['status']} "
              f"closed={'yes' if seen['closed'] else 'no'} hidden={'yes' if seen['hidden'] else 'no'}  "
              f"rss_mib idle={idle} peak={peak}  {why}".rstrip(), flush=True)
        if not alive:
            break
    print(f"protocol: {len(cases) - failed} of {len(cases)} cases held")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
