#!/usr/bin/env python3
"""Where a clean build spends its time: the slowest steps and the costliest headers.

    build-profile.py BUILD_DIR [--jobs N] [--top N]

Steps come from BUILD_DIR/.ninja_log (the last run of each output), so the
build must have been a clean one with ccache off (scripts/build-profile.sh
makes one). A compile step counts its CPU seconds from BUILD_DIR/cpu.log
(scripts/cputime-cxx.sh writes them) where that has it, else its wall time. A header's cost is the number of translation units that include it
straight from project code, times what parsing it alone costs (CPU seconds of
-fsyntax-only over a file that includes only it, with the unit's own flags;
with a precompiled header, beyond what the precompiled header already costs).
Headers inside a precompiled header are parsed once, by its own step, and so
are not counted per unit.
"""
import argparse
import collections
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def cpu_seconds(argv, cwd):
    """CPU time (user + system) of one command, and whether it succeeded."""
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, proc.returncode == 0


def read_ninja_log(build_dir):
    last = {}
    with open(os.path.join(build_dir, ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            last[output] = (int(end) - int(start)) / 1000.0
    return last


def read_cpu_log(build_dir):
    """CPU seconds per output, from the compiler wrapper of build-profile.sh."""
    cpu = {}
    try:
        with open(os.path.join(build_dir, "cpu.log")) as log:
            for line in log:
                seconds, _, output = line.rstrip("\n").partition(" ")
                try:
                    cpu[output] = float(seconds)
                except ValueError:
                    continue
    except FileNotFoundError:
        pass
    return cpu


def unit_flags(entry):
    """The unit's command without its output, input and dependency-file options."""
    argv = shlex.split(entry["command"])
    if os.path.basename(argv[0]) == "ccache":
        argv = argv[1:]
    out, skip = [], False
    for i, arg in enumerate(argv):
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == entry["file"]:
            continue
        out.append(arg)
    return out


def pch_of(flags):
    for i, arg in enumerate(flags):
        if arg == "-include" and i + 1 < len(flags) and "cmake_pch" in flags[i + 1]:
            return flags[i + 1]
    return None


def direct_headers(entry, root):
    """Headers that project code (or the unit itself) includes directly."""
    flags = unit_flags(entry)
    argv = flags + ["-E", "-H", "-o", os.devnull, entry["file"]]
    res = subprocess.run(argv, cwd=entry["directory"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, errors="replace")
    stack = [entry["file"]]
    found = set()
    for line in res.stderr.splitlines():
        dots, _, path = line.partition(" ")
        if not dots or set(dots) != {"."}:
            continue
        depth = len(dots)
        path = os.path.normpath(path)
        del stack[depth:]
        parent = stack[-1] if stack else entry["file"]
        if (parent.startswith(root) and "/CMakeFiles/" not in path
                and not path.endswith((".cpp", ".cxx", ".cc"))):
            found.add(path)
        stack.append(path)
    return flags, found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("ERP_BUILD_JOBS", "2")))
    ap.add_argument("--top", type=int, default=10)
    ap.add_argument("--timed", type=int, default=40,
                    help="headers (by units including them) whose parse is timed")
    args = ap.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    root = os.path.dirname(os.path.abspath(os.path.dirname(__file__))) + "/"

    steps = read_ninja_log(build_dir)
    compiles = {o: t for o, t in steps.items() if o.endswith(".o") or o.endswith(".gch")}
    links = {o: t for o, t in steps.items() if o not in compiles}
    total = sum(steps.values())
    print(f"Build steps: {len(steps)}, {total / 60:.1f} min of step time "
          f"({sum(compiles.values()) / 60:.1f} compiling, {sum(links.values()) / 60:.1f} "
          f"linking and archiving)")
    cpu = read_cpu_log(build_dir)
    timed = [o for o in compiles if o in cpu]
    unit = "seconds"
    if timed:
        print(f"CPU of {len(timed)} compile steps: {sum(cpu[o] for o in timed) / 60:.1f} min")
        compiles = {o: cpu.get(o, t) for o, t in compiles.items()}
        unit = "CPU seconds"
    print(f"\nThe {args.top} slowest units ({unit}):")
    for out, t in sorted(compiles.items(), key=lambda kv: -kv[1])[: args.top]:
        print(f"  {t:7.1f}  {out}")
    print(f"\nThe {args.top} slowest links (seconds):")
    for out, t in sorted(links.items(), key=lambda kv: -kv[1])[: args.top]:
        print(f"  {t:7.1f}  {out}")

    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    with ThreadPoolExecutor(args.jobs) as pool:
        scanned = list(pool.map(lambda e: direct_headers(e, root), entries))
    count = collections.Counter()
    flags_for = {}
    for flags, headers in scanned:
        for h in headers:
            count[h] += 1
            flags_for.setdefault(h, flags)

    tmp = tempfile.mkdtemp(prefix="erp-build-profile-")
    base_cache = {}

    def parse_cost(header):
        flags = flags_for[header]
        src = os.path.join(tmp, f"h{abs(hash(header))}.cpp")
        with open(src, "w") as f:
            f.write(f'#include "{header}"\n')
        argv = [a for a in flags if a not in ("-Werror",)] + ["-fsyntax-only", src]
        t, ok = cpu_seconds(argv, build_dir)
        pch = pch_of(flags)
        if pch:
            key = tuple(flags)
            if key not in base_cache:
                empty = os.path.join(tmp, "empty.cpp")
                open(empty, "w").close()
                base_cache[key] = cpu_seconds(
                    [a for a in flags if a != "-Werror"] + ["-fsyntax-only", empty], build_dir)[0]
            t = max(0.0, t - base_cache[key])
        return header, (t if ok else 0.0)

    candidates = [h for h, _ in count.most_common(args.timed)]
    with ThreadPoolExecutor(args.jobs) as pool:
        costs = dict(pool.map(parse_cost, candidates))
    ranked = sorted(candidates, key=lambda h: -costs[h] * count[h])
    print(f"\nThe {args.top} costliest headers (units including them x seconds to parse one):")
    for h in ranked[: args.top]:
        name = h[len(root):] if h.startswith(root) else h
        print(f"  {costs[h] * count[h]:7.0f} s = {count[h]:3d} x {costs[h]:5.2f}  {name}")
    pchs = {pch_of(fl) for fl, _ in scanned} - {None}
    if pchs:
        print(f"\n{len(pchs)} precompiled header(s) in use; their headers are parsed once each.")


if __name__ == "__main__":
    sys.exit(main())
