#!/usr/bin/python3
"""Requests no well-behaved client sends, on raw sockets against the running
server, each followed by a check that the process is alive and answers a
normal request within 1 s. Before each case the process's peak resident memory
is reset (/proc/PID/clear_refs), after it the peak is read (VmHWM), so every
case prints what it cost.

  protocol.py PID PORT [--json-path PATH]
  protocol.py PID PORT --login-limit N
  protocol.py PID PORT --export-path PATH --token TOKEN [--hold SECONDS]

The first form runs the framing, body and connection cases. The second sends
sign-ins with forged client address headers to a server whose sign-in limit
is N a minute (its counts for 127.0.0.1 cleared before): the limiter counts
the peer, not what it claims. The third asks for a large export (PATH, a
streamed answer, with the bearer TOKEN) and leaves it unread for --hold
seconds (5): the server answers others meanwhile, its memory stays bounded,
and the answer then reads whole.

Prints one line per case:
  PASS|FAIL  case  status=400 closed=yes hidden=no  rss_mib idle=41 peak=43 after=41  [why]
and exits 1 when any case failed. A case fails when its answer, or its close,
is not what HTTP/1.1 asks, when a request hidden after a refused one is
served, when the process is gone or slow to answer after it, when its peak
memory is past its bound, or when its resident memory is not back within idle
+ 64 MiB a few seconds after.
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


def exchange_head(s, request):
    """Sends `request` on socket `s` and reads its answer's header section:
    the status, 0 when the connection closed first."""
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0


def normal_request(port, timeout=1.0):
    """GET /health on a new connection: its status, 0 when none in time."""
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            return exchange_head(s, b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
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


def case_json_parsed(port, json_path, size=9_900_000):
    """One 9.9 MB JSON body within the caps (a long string), read and parsed
    by a JSON route: answered 4xx as a sign-in that fails, its cost a small
    multiple of its size."""
    text = b"a" * (size - 64)
    body = b'{"email":"' + text + b'@x.example","password":"not-the-password"}'
    head = (f"POST {json_path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    pieces = (body[o:o + MIB] for o in range(0, len(body), MIB))
    got = Exchange(port, chained(head, pieces), timeout=60).statuses()
    st = got[0] if got else 0
    ok = 400 <= st < 500 and st != 413
    return ok, {"status": st, "closed": True, "hidden": False}, "" if ok else f"answers={got}"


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


def case_chunked_past_limit(port, total=100 * MIB, step=MIB):
    """A chunked body of `total` bytes, no length declared: cut at the body
    limit as it is read, answered 413 and closed."""
    def chunks():
        yield CHUNKED
        block = b"x" * step
        for _ in range(total // step):
            yield f"{step:x}\r\n".encode() + block + b"\r\n"
        yield b"0\r\n\r\n"
    return refused(port, chunks(), 413)


def case_slowloris(port, conns, header_timeout, slack=10):
    """`conns` connections that begin a header section and add a line to it
    every second, never ending it: a normal request is answered meanwhile,
    and the server cuts every one once its header time is up, however
    steadily it sends."""
    socks = []
    for _ in range(conns):
        s = connect(port)
        s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
        s.setblocking(False)
        socks.append(s)
    started = time.time()
    answered = normal_request(port)
    open_socks = list(socks)
    served = 0
    while open_socks and time.time() < started + header_timeout + slack:
        time.sleep(1)
        still = []
        for s in open_socks:
            try:
                data = s.recv(4096)
                served += data.startswith(b"HTTP/1.1 2")
                s.close()  # the server's close, or its answer: cut
                continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            try:
                s.send(b"X-A: b\r\n")
                still.append(s)
            except BlockingIOError:
                still.append(s)
            except OSError:
                s.close()
        open_socks = still
    left = len(open_socks)
    for s in open_socks:
        s.close()
    took = time.time() - started
    ok = answered == 200 and left == 0 and served == 0
    why = "" if ok else (f"normal request {answered}" if answered != 200 else
                         f"{left} still open after {took:.0f} s" if left else
                         f"{served} served a header section never ended")
    return ok, {"status": f"{conns - left} cut in {took:.0f} s", "closed": left == 0,
                "hidden": False}, why


def case_kept_alive(port, conns):
    """`conns` connections, each with one request answered, then idle with
    keep-alive: all answered, and a normal request answered while they stay."""
    socks = []
    ok_answers = 0
    try:
        for _ in range(conns):
            s = connect(port)
            socks.append(s)
            ok_answers += exchange_head(s, b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n") == 200
        st = normal_request(port)
    finally:
        for s in socks:
            s.close()
    ok = st == 200 and ok_answers == conns
    why = "" if ok else (f"{ok_answers} of {conns} answered 200" if ok_answers != conns
                         else "not answered while they were open")
    return ok, {"status": f"{ok_answers}x200", "closed": False, "hidden": False}, why


SPOOFED = [
    "X-Forwarded-For: {ip}",
    "X-Real-IP: {ip}",
    "Forwarded: for={ip}",
    "True-Client-IP: {ip}",
    "CF-Connecting-IP: {ip}",
    "X-Client-IP: {ip}",
    "X-Forwarded-For: {ip}, 127.0.0.1",
]


def case_spoofed_sign_in(port, limit):
    """`limit` + 7 failed sign-ins from this peer, each claiming another
    address in another header: no more than `limit` get past the limiter."""
    body = b'{"email":"nobody@fault.example.com","password":"not-the-password"}'
    got = []
    for i in range(limit + len(SPOOFED)):
        claim = SPOOFED[i % len(SPOOFED)].format(ip=f"203.0.113.{i + 1}")
        req = (f"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\n{claim}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
               "Connection: close\r\n\r\n").encode() + body
        got += Exchange(port, req).statuses()[:1] or [0]
    passed = sum(1 for st in got if st != 429)
    ok = passed <= limit and got[-len(SPOOFED):] == [429] * len(SPOOFED) and 0 not in got
    counts = ",".join(f"{st}:{got.count(st)}" for st in sorted(set(got)))
    return ok, {"status": counts, "closed": True, "hidden": False}, \
        "" if ok else f"answers in order {got}"


def case_unread_export(port, path, token, hold):
    """A large streamed answer left unread for `hold` seconds after its first
    bytes: others are answered meanwhile, and the answer then reads to its
    end. (The peak memory is the caller's to judge.)"""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window: the server's writes stall soon, as for a slow reader.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
    s.settimeout(60)
    s.connect((HOST, port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
              "Connection: close\r\n\r\n".encode())
    received = s.recv(1024)
    meanwhile = []
    until = time.time() + hold
    while time.time() < until:
        meanwhile.append(normal_request(port))
        time.sleep(0.5)
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        received += chunk
    s.close()
    status = int(received[9:12]) if received.startswith(b"HTTP/1.1 ") else 0
    head, _, body = received.partition(b"\r\n\r\n")
    fields = dict((k.strip().lower(), v.strip()) for k, _, v in
                  (line.partition(":") for line in head.decode("latin-1").split("\r\n")[1:]))
    chunked = fields.get("transfer-encoding", "").lower() == "chunked"
    if chunked:
        whole = body.endswith(b"\r\n0\r\n\r\n")
    else:
        whole = str(len(body)) == fields.get("content-length")
    ok = status == 200 and whole and set(meanwhile) == {200}
    why = "" if ok else (f"status {status}" if status != 200 else
                         "cut short" if not whole else
                         f"others answered {sorted(set(meanwhile))}")
    return ok, {"status": f"{status} {len(body) / MIB:.1f} MiB{' chunked' if chunked else ''}",
                "closed": True, "hidden": False}, why


def settled_rss(pid, below, wait=10):
    """Resident memory once it is at or under `below` MiB, or after `wait` s."""
    until = time.time() + wait
    while True:
        rss = rss_mib(pid)
        if rss <= below or time.time() >= until:
            return rss
        time.sleep(0.25)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pid", type=int)
    ap.add_argument("port", type=int)
    ap.add_argument("--json-path", default="/api/v1/auth/login")
    ap.add_argument("--header-timeout", type=float, default=10)
    ap.add_argument("--login-limit", type=int)
    ap.add_argument("--export-path")
    ap.add_argument("--token")
    ap.add_argument("--hold", type=float, default=5)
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
        # Bodies checked by what they are. One request costs a few times its
        # body limit (10 MiB) at most: refused by the caps, the body and its
        # read; parsed, also its value and the handler's copies of it.
        ("9.9 MB JSON of 5,000,000 values declared multipart", 4 * 10,
         lambda: case_json_as_multipart(port, a.json_path, parallel=1)),
        ("9.9 MB JSON string, parsed", 6 * 10, lambda: case_json_parsed(port, a.json_path)),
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
        ("100 MB chunked body, no length declared", 64, lambda: case_chunked_past_limit(port)),
        ("2,000 idle keep-alive connections", 64, lambda: case_kept_alive(port, 2000)),
        ("500 slowloris connections, a header line a second", 64,
         lambda: case_slowloris(port, 500, a.header_timeout)),
    ]
    if a.login_limit is not None:
        cases = [("sign-ins with forged address headers", 64,
                  lambda: case_spoofed_sign_in(port, a.login_limit))]
    elif a.export_path:
        cases = [(f"export left unread for {a.hold:g} s", 64,
                  lambda: case_unread_export(port, a.export_path, a.token, a.hold))]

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
        rss_after = settled_rss(pid, idle + 64) if alive else 0
        if not alive:
            ok, why = False, "the process is gone"
        elif after != 200:
            ok, why = False, f"a normal request got {after} within 1 s"
        elif can_reset and peak > idle + bound_mib:
            ok, why = False, f"peak past idle + {bound_mib} MiB"
        elif rss_after > idle + 64:
            ok, why = False, "resident memory not back within idle + 64 MiB"
        failed += 0 if ok else 1
        print(f"{'PASS' if ok else 'FAIL'}  {name}  status={seen['status']} "
              f"closed={'yes' if seen['closed'] else 'no'} hidden={'yes' if seen['hidden'] else 'no'}  "
              f"rss_mib idle={idle} peak={peak} after={rss_after}  {why}".rstrip(), flush=True)
        if not alive:
            break
    print(f"protocol: {len(cases) - failed} of {len(cases)} cases held")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
