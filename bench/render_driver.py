#!/usr/bin/env python3
"""Driver of bench/render.sh.

  body OUT ROWS                    the render body of a ROWS-row analytical report
  engine-body IN LAYOUT OUT        the same data as the engine receives it directly
  burst URL BODY TOKEN CLIENTS     CLIENTS concurrent POSTs; prints status counts,
                                   p50 and p95 in ms and the bytes answered
"""
import http.client
import json
import sys
import threading
import time
import urllib.parse


def body(out, rows):
    lines = []
    for i in range(rows):
        lines.append({
            "product_code": "BRG-%05d" % i,
            "product_name": "Produk bench %d " % i + "x" * 700,
            "category_name": "Kategori %d" % (i % 40),
            "qty": 100 + i % 17,
            "unit": "dus",
            "omset": 1500000 + i * 37,
            "retur_qty": i % 3,
            "retur_amount": (i % 3) * 20000,
            "keterangan": "catatan baris %d " % i + "y" * 120,
        })
    data = {
        "filters": {"date_from": "01/01/2026", "date_to": "31/01/2026"},
        "rows": lines,
        "total": {"qty": sum(r["qty"] for r in lines), "omset": sum(r["omset"] for r in lines)},
    }
    with open(out, "w") as f:
        json.dump({"template": "sales-by-product", "format": "pdf", "data": data}, f)


def engine_body(src, layout, out):
    with open(src) as f:
        b = json.load(f)
    with open(layout) as f:
        tpl = json.load(f)
    with open(out, "w") as f:
        json.dump({"data": b["data"], "format": b["format"], "template": tpl}, f)


def burst(url, path_body, token, clients):
    with open(path_body, "rb") as f:
        payload = f.read()
    u = urllib.parse.urlsplit(url)
    ms, statuses, sizes, lock = [], {}, [], threading.Lock()
    start = threading.Barrier(clients)

    def one():
        conn = http.client.HTTPConnection(u.hostname, u.port, timeout=300)
        headers = {"Content-Type": "application/json"}
        if token != "-":
            headers["Authorization"] = "Bearer " + token
        start.wait()
        t0 = time.perf_counter()
        try:
            conn.request("POST", u.path + ("?" + u.query if u.query else ""), payload, headers)
            r = conn.getresponse()
            data = r.read()
            status = r.status
        except Exception as e:  # a failed request counts, it never stops the run
            status, data = type(e).__name__, b""
        dt = (time.perf_counter() - t0) * 1000
        with lock:
            ms.append(dt)
            statuses[status] = statuses.get(status, 0) + 1
            sizes.append(len(data))
        conn.close()

    threads = [threading.Thread(target=one) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ms.sort()
    p = lambda q: ms[min(len(ms) - 1, int(round(q * (len(ms) - 1))))]
    counts = ",".join("%s:%d" % kv for kv in sorted(statuses.items(), key=str))
    print("%s %.1f %.1f %d" % (counts, p(0.5), p(0.95), max(sizes) if sizes else 0))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "body":
        body(sys.argv[2], int(sys.argv[3]))
    elif cmd == "engine-body":
        engine_body(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "burst":
        burst(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    else:
        sys.exit("unknown command " + cmd)
