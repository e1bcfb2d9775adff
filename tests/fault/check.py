#!/usr/bin/python3
"""Reads the per-request records of bench_loadgen (status, latency in
microseconds, send time in epoch milliseconds, body) for the fault tests.

  check.py ids FILE
      the data.id of every 2xx answer, one per line
  check.py count FILE [--from MS] [--to MS] [--status CLASS]
      how many requests sent in [from, to) got an answer of CLASS
      (2xx, 503, 5xx, non2xx, none, any)
  check.py envelopes FILE [--from MS] [--to MS]
      how many non-2xx answers in the window lack the error envelope
      {"error": {"code": ..., "message": ...}}
"""
import argparse
import json
import sys


def rows(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t", 3)
            if len(parts) < 4:
                continue
            yield int(parts[0]), int(parts[2]), parts[3]


def in_window(sent, a):
    return (a.start is None or sent >= a.start) and (a.end is None or sent < a.end)


def matches(status, cls):
    return {
        "2xx": 200 <= status < 300,
        "503": status == 503,
        "5xx": 500 <= status < 600,
        "non2xx": status != 0 and not 200 <= status < 300,
        "none": status == 0,
        "any": True,
    }[cls]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["ids", "count", "envelopes"])
    ap.add_argument("file")
    ap.add_argument("--from", dest="start", type=int)
    ap.add_argument("--to", dest="end", type=int)
    ap.add_argument("--status", default="any")
    a = ap.parse_args()

    if a.mode == "ids":
        for status, sent, body in rows(a.file):
            if 200 <= status < 300:
                try:
                    print(json.loads(body)["data"]["id"])
                except (ValueError, KeyError, TypeError):
                    print(f"check: 2xx answer without data.id: {body[:200]}", file=sys.stderr)
                    sys.exit(1)
        return

    n = 0
    for status, sent, body in rows(a.file):
        if not in_window(sent, a):
            continue
        if a.mode == "count":
            n += matches(status, a.status)
        elif status != 0 and not 200 <= status < 300:
            try:
                err = json.loads(body)["error"]
                ok = isinstance(err.get("code"), str) and isinstance(err.get("message"), str)
            except (ValueError, KeyError, TypeError, AttributeError):
                ok = False
            n += not ok
    print(n)


if __name__ == "__main__":
    main()
