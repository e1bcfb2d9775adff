#!/usr/bin/env python3
"""Schema-driven sweep: boundary and hostile requests for every operation of
docs/openapi.yaml, sent as an administrator to a running server.

About 20 requests an operation, each applying one kind of value to every path
parameter, query parameter and body member at once: 0, -1, 2^63, 1e308,
10 kB strings, invalid UTF-8, NUL, RTL text and emoji, SQL and path-traversal
text, wrong JSON types, missing and unknown members, 1,000-deep nesting,
10,000-element arrays, impossible dates and odd path ids. Deterministic: the
only randomness is a seeded generator.

Fails (exit 1) on any 5xx but the 502/503 an operation documents for an
outside service the test server has not configured, on a dropped connection
or a request left unanswered, on the server's death, and on resident memory
above idle + 64 MiB once the sweep is over. Every request goes to the log
file (method, target, what was sent, status, the start of the answer); one
line an operation goes to stdout (what it sent, the statuses it got).

  sweep.py --base http://127.0.0.1:PORT --token TOKEN --pid PID --log FILE
"""
import argparse
import copy
import http.client
import json
import os
import random
import sys
import time
import urllib.parse

import yaml

METHODS = ("get", "post", "put", "patch", "delete")
BIG = 2 ** 63
LONG = "x" * 10240
RTL_EMOJI = "\u202eabc\u202c \u05e9\u05dc\u05d5\u05dd \U0001F600\U0001F469\u200d\U0001F467"
SQL = "'; DROP TABLE users; -- \" OR 1=1"
TRAVERSAL = "../../../../etc/passwd"
# Placeholders swapped for raw bytes once the JSON text is written.
RAW_BAD = "\u0001SWEEP-RAW-BAD\u0001"
RAW_BAD_BYTES = b"\xed\xa0\x80\xff"
BAD_DATES = ["0000-00-00", "2026-02-30", "10000-01-01", "1e3"]
BAD_TIMES = ["0000-01-01T00:00:00Z", "2026-13-40T25:61:00Z", "10000-01-01T00:00:00Z"]


def resolve(doc, node, depth=0):
    """The node with $ref, allOf, oneOf and anyOf followed."""
    if depth > 20 or not isinstance(node, dict):
        return node if isinstance(node, dict) else {}
    if "$ref" in node:
        target = doc
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target.get(part, {})
        return resolve(doc, target, depth + 1)
    if "allOf" in node:
        merged = {"type": "object", "properties": {}}
        for sub in node["allOf"]:
            s = resolve(doc, sub, depth + 1)
            merged["properties"].update(s.get("properties", {}))
            for k in ("type", "format", "enum", "items"):
                if k in s and k != "type":
                    merged[k] = s[k]
        return merged
    for key in ("oneOf", "anyOf"):
        if key in node and node[key]:
            return resolve(doc, node[key][0], depth + 1)
    return node


def is_date(name, schema):
    fmt = schema.get("format", "")
    return fmt == "date" or (fmt == "" and (name.endswith("_date") or name.startswith("date")))


def is_time(name, schema):
    return schema.get("format", "") == "date-time" or name.endswith("_at")


class Gen:
    """Values of one kind for a schema (a mutation), or the baseline."""

    def __init__(self, doc, rng):
        self.doc = doc
        self.rng = rng

    def baseline(self, schema, name="", depth=0):
        s = resolve(self.doc, schema)
        t = s.get("type")
        if "enum" in s and s["enum"]:
            return s["enum"][0]
        if depth > 6:
            return None
        if t == "object" or "properties" in s:
            return {k: self.baseline(v, k, depth + 1) for k, v in s.get("properties", {}).items()}
        if t == "array":
            return [self.baseline(s.get("items", {}), name, depth + 1)]
        if t == "integer":
            return 1
        if t == "number":
            return 1
        if t == "boolean":
            return False
        if is_date(name, s):
            return "2026-01-15"
        if is_time(name, s):
            return "2026-01-15T10:00:00Z"
        if name == "period":
            return "2026-01"
        return "sweep"

    def mutate(self, kind, schema, name="", depth=0):
        """The baseline of schema with `kind` applied to every leaf it fits."""
        s = resolve(self.doc, schema)
        t = s.get("type")
        if depth > 6:
            return None
        if t == "object" or "properties" in s:
            out = {k: self.mutate(kind, v, k, depth + 1) for k, v in s.get("properties", {}).items()}
            if kind == "wrong_type":
                return out
            return out
        if t == "array":
            item = s.get("items", {})
            if kind == "wrong_type":
                return {"not": "an array"}
            if kind == "huge_array":
                elem = self.baseline(item, name, depth + 1)
                return [copy.deepcopy(elem) for _ in range(10000)]
            return [self.mutate(kind, item, name, depth + 1)]
        leaf = self.leaf(kind, t, name, s)
        return leaf

    def leaf(self, kind, t, name, s):
        base = self.baseline(s, name)
        numeric = t in ("integer", "number")
        textual = t == "string" or t is None
        if kind == "wrong_type":
            if numeric:
                return "not a number"
            if t == "boolean":
                return "yes"
            return [1, {"a": None}]
        if kind in ("zero", "minus_one", "int_max", "huge_float"):
            v = {"zero": 0, "minus_one": -1, "int_max": BIG, "huge_float": 1e308}[kind]
            if numeric:
                return v
            if textual and ("Decimal" in s.get("description", "") or "decimal" in s.get("description", "")):
                return str(v)
            return base
        if not textual:
            return base
        if kind == "long":
            return LONG
        if kind == "nul":
            return "a\u0000b"
        if kind == "bad_utf8":
            return RAW_BAD
        if kind == "rtl":
            return RTL_EMOJI
        if kind == "sql":
            return SQL
        if kind == "traversal":
            return TRAVERSAL
        if kind == "bad_date":
            if is_date(name, s):
                return self.rng.choice(BAD_DATES)
            if is_time(name, s):
                return self.rng.choice(BAD_TIMES)
            if name == "period":
                return "2026-01-15"
            return base
        return base


# The kinds, one request each; the query and path values each kind gives.
KINDS = ["baseline", "missing", "unknown", "wrong_type", "zero", "minus_one", "int_max",
         "huge_float", "long", "nul", "bad_utf8", "rtl", "sql", "traversal", "bad_date",
         "deep", "huge_array", "odd_id"]

QUERY_VALUE = {
    "baseline": None, "missing": None, "unknown": None, "wrong_type": "[object]",
    "zero": "0", "minus_one": "-1", "int_max": str(BIG), "huge_float": "1e308",
    "long": LONG, "nul": "%00", "bad_utf8": "%ED%A0%80", "rtl": RTL_EMOJI, "sql": SQL,
    "traversal": TRAVERSAL, "bad_date": "0000-00-00", "deep": "1e3", "huge_array": None,
    "odd_id": "abc",
}
PATH_VALUE = {
    "zero": "0", "minus_one": "-1", "int_max": str(BIG), "huge_float": "1e308",
    "long": "9" * 400, "nul": "1%00", "bad_utf8": "1%ED%A0%80", "rtl": RTL_EMOJI, "sql": SQL,
    "traversal": "..%2F..%2Fetc%2Fpasswd", "odd_id": "%2e%2e", "deep": "1e3", "wrong_type": "abc",
}
# Encoded already (percent escapes stand as they are).
PRE_ENCODED = {"%00", "%ED%A0%80", "1%00", "1%ED%A0%80", "..%2F..%2Fetc%2Fpasswd", "%2e%2e"}


def enc(value):
    if value in PRE_ENCODED:
        return value
    return urllib.parse.quote(value, safe="")


def body_bytes(value):
    text = json.dumps(value, ensure_ascii=False)
    raw = text.encode("utf-8")
    return raw.replace(json.dumps(RAW_BAD, ensure_ascii=False)[1:-1].encode("utf-8"), RAW_BAD_BYTES)


def multipart(kind):
    boundary = "sweepboundary"
    data = bytes(range(256)) * 4 + RAW_BAD_BYTES + b"\x00"
    field = {"nul": "a\x00b", "bad_utf8": "\udcff", "long": LONG}.get(kind, "note")
    parts = [
        b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"notes\"\r\n\r\n"
        + field.encode("utf-8", "surrogateescape") + b"\r\n",
        b"--" + boundary.encode()
        + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + enc(TRAVERSAL).encode()
        + b".png\"\r\nContent-Type: image/png\r\n\r\n" + data + b"\r\n",
        b"--" + boundary.encode() + b"--\r\n",
    ]
    return b"".join(parts), "multipart/form-data; boundary=" + boundary


class Client:
    def __init__(self, base, token, timeout):
        u = urllib.parse.urlparse(base)
        self.host, self.port = u.hostname, u.port
        self.token = token
        self.timeout = timeout
        self.conn = None
        self.seq = 0

    def send(self, method, target, body, ctype, extra_headers):
        self.seq += 1
        headers = {"Authorization": "Bearer " + self.token,
                   "Idempotency-Key": "sweep-%d-%d" % (os.getpid(), self.seq)}
        if body is not None:
            headers["Content-Type"] = ctype
        headers.update(extra_headers)
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
            try:
                self.conn.putrequest(method, target, skip_accept_encoding=True)
                for k, v in headers.items():
                    self.conn.putheader(k, v)
                if body is not None:
                    self.conn.putheader("Content-Length", str(len(body)))
                self.conn.endheaders(body)
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return r.status, data, None
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as e:
                self.conn.close()
                self.conn = None
                # A kept-alive connection the server closed between requests
                # is retried once on a new one; a second drop is the answer.
                if attempt == 1:
                    return None, b"", "dropped: %s" % e
            except Exception as e:  # time-out and the rest: no answer
                if self.conn:
                    self.conn.close()
                self.conn = None
                return None, b"", "no answer: %s" % e
        return None, b"", "dropped"


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def operations(doc):
    ops = []
    for path, item in doc["paths"].items():
        shared = item.get("parameters", [])
        for method in METHODS:
            if method not in item:
                continue
            op = item[method]
            params = [resolve(doc, p) for p in shared + op.get("parameters", [])]
            ops.append((path, method.upper(), op, params))
    # The caller's own session and account last: a sign-out or a changed
    # password ends the sweep's token.
    ops.sort(key=lambda o: ("logout" in o[0], o[0].startswith("/api/v1/auth")))
    return ops


def outside_service_statuses(doc, op):
    allowed = set()
    for status, resp in op.get("responses", {}).items():
        if str(status) in ("502", "503"):
            allowed.add(int(status))
    return allowed


def build_request(gen, doc, path, op, params, kind):
    """(target, body bytes or None, content type, extra headers, short description)."""
    target = path
    query = []
    for p in params:
        name, where = p.get("name", ""), p.get("in", "")
        schema = resolve(doc, p.get("schema", {}))
        if where == "path":
            value = PATH_VALUE.get(kind, "999999999")
            target = target.replace("{" + name + "}", enc(value))
        elif where == "query":
            value = QUERY_VALUE.get(kind)
            if value is None:
                b = gen.baseline(schema, name)
                if b is None or isinstance(b, (dict, list)):
                    continue
                value = str(b).lower() if isinstance(b, bool) else str(b)
            if kind == "bad_date" and not (is_date(name, schema) or is_time(name, schema)):
                value = str(gen.baseline(schema, name))
            query.append(name + "=" + enc(value))
    if kind == "unknown":
        query.append("sweep_unknown=1")
    if query:
        target += "?" + "&".join(query)
    headers = {}
    if kind == "bad_utf8":
        headers["X-Sweep-Note"] = b"\xed\xa0\x80"
    rb = resolve(doc, op.get("requestBody", {}))
    content = rb.get("content", {})
    if not content:
        return target, None, None, headers, kind
    if "multipart/form-data" in content:
        body, ctype = multipart(kind)
        return target, body, ctype, headers, kind + " multipart"
    schema = content.get("application/json", {}).get("schema", {})
    if kind == "missing":
        value = {}
    elif kind == "deep":
        return target, b"[" * 1000 + b"]" * 1000, "application/json", headers, "1000-deep nesting"
    elif kind in ("baseline", "odd_id"):
        value = gen.baseline(schema)
    elif kind == "unknown":
        value = gen.baseline(schema)
        if isinstance(value, dict):
            value["sweep_unknown"] = {"x": [1, 2]}
    else:
        value = gen.mutate(kind, schema)
    return target, body_bytes(value), "application/json", headers, kind


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--spec", default="docs/openapi.yaml")
    ap.add_argument("--log", required=True)
    ap.add_argument("--seed", type=int, default=101)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--settle", type=float, default=5)
    args = ap.parse_args()

    doc = yaml.safe_load(open(args.spec))
    gen = Gen(doc, random.Random(args.seed))
    client = Client(args.base, args.token, args.timeout)
    idle = rss_mib(args.pid)
    failures = []
    total = 0
    started = time.monotonic()
    ops = operations(doc)
    with open(args.log, "w") as log:
        for path, method, op, params in ops:
            allowed = outside_service_statuses(doc, op)
            got = {}
            for kind in KINDS:
                target, body, ctype, headers, what = build_request(gen, doc, path, op, params, kind)
                status, answer, err = client.send(method, target, body, ctype, headers)
                total += 1
                shown = target if len(target) <= 160 else target[:157] + "..."
                log.write("%s %s [%s, body %d B] -> %s %s\n" % (
                    method, shown, what, len(body or b""), status if status else err,
                    answer[:160].decode("utf-8", "replace").replace("\n", " ")))
                key = str(status) if status else "none"
                got[key] = got.get(key, 0) + 1
                if status is None:
                    failures.append("%s %s [%s]: %s" % (method, path, what, err))
                    if not alive(args.pid):
                        failures.append("the server died")
                        break
                elif status >= 500 and status not in allowed:
                    failures.append("%s %s [%s]: %d %s" % (
                        method, path, what, status, answer[:200].decode("utf-8", "replace").strip()))
            print("%-6s %-60s sent %d kinds -> %s" % (
                method, path, len(KINDS), " ".join("%sx%d" % kv for kv in sorted(got.items()))))
            if not alive(args.pid):
                break
    elapsed = time.monotonic() - started
    time.sleep(args.settle)
    died = not alive(args.pid)
    after = 0 if died else rss_mib(args.pid)
    print("sweep: %d operations, %d requests in %.0f s; resident memory idle %d MiB, after %d MiB" % (
        len(ops), total, elapsed, idle, after))
    if died:
        failures.append("the server is not running")
    elif after > idle + 64:
        failures.append("resident memory %d MiB above idle %d MiB + 64" % (after, idle))
    for f in failures[:100]:
        print("FAIL " + f)
    if len(failures) > 100:
        print("... %d failures in all" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
