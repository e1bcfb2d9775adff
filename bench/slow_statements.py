#!/usr/bin/env python3
"""Reads a stretch of PostgreSQL's log on stdin and prints one line: how many
statements took over the threshold (argv[1], ms), COMMITs apart from the
rest, each with the longest, and the kinds of the rest. The bench's own
session sampler ("/* bench sessions */") is left out."""
import collections
import re
import sys

threshold = sys.argv[1]
line_re = re.compile(r"duration: ([0-9.]+) ms\s+(?:(?:execute|bind|parse) [^:]*|statement): (.*)")
commits = []
others = collections.defaultdict(list)
for line in sys.stdin:
    m = line_re.search(line)
    if not m:
        continue
    ms, text = float(m.group(1)), m.group(2).strip()
    if text.startswith("/* bench sessions */"):
        continue
    head = text.split()
    if head and head[0].upper().rstrip(";") == "COMMIT":
        commits.append(ms)
        continue
    # The kind: the table a statement writes, else the first it reads.
    w = re.search(r"\b(INSERT INTO|UPDATE|DELETE FROM)\s+(\w+)", text, re.I)
    r = re.search(r"\bFROM\s+(\w+)", text, re.I)
    if w:
        kind = f"{w.group(1).upper()} {w.group(2)}"
    elif r:
        kind = f"SELECT FROM {r.group(1)}"
    else:
        kind = (head[0] if head else "?").upper()
    others[kind].append(ms)

parts = []
if commits:
    parts.append(f"{len(commits)} COMMIT (longest {max(commits):.1f} ms)")
n_other = sum(len(v) for v in others.values())
if n_other:
    kinds = sorted(others.items(), key=lambda kv: -len(kv[1]))[:3]
    shown = ", ".join(f"{len(v)} {k} (longest {max(v):.1f})" for k, v in kinds)
    parts.append(f"{n_other} others: {shown}")
print(f"    statements over {threshold} ms in PostgreSQL during the run: "
      + ("; ".join(parts) if parts else "none"))
