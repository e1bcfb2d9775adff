#!/usr/bin/env python3
"""Runs the README's "A first business day" as written, against a server of
`make run` (scripts/run.sh), and checks each answer against the one the README
shows, so that the README cannot drift from what the server does.

The section's ```sh blocks run in order in one bash (variables carry over, the
first failing command stops it); the ```json block after a sh block is the
output its last command must give: every key shown must be there with the
value shown, except that a number under "id" or a key ending in "_id" only
has to be a number, and a text ending in "…" is a prefix. The README's base
address and data folder are replaced by those of the run.

Every variable the section sets must hold a value at the end (neither empty
nor "null": a failed request that jq turned into nothing). Given the work
folder of an earlier run on the same data, each variable a block finds or
creates (`[ -n "$X" ] || X=...`) must name what the earlier run found or
created: a second run makes no second customer, product or cashier.

    readme_walkthrough.py README BASE_URL DATA_DIR WORK_DIR [EARLIER_WORK_DIR]
"""
import json
import os
import re
import subprocess
import sys

SECTION = "## A first business day"
README_BASE = "http://127.0.0.1:8080"
README_DATA = ".data/dev/"


def blocks(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:end if end != -1 else len(text)]
    steps = []
    for m in re.finditer(r"^```(\w+)\n(.*?)^```$", section, re.M | re.S):
        kind, body = m.group(1), m.group(2)
        if kind == "sh":
            steps.append({"sh": body, "want": None})
        elif kind == "json":
            if not steps or steps[-1]["want"] is not None:
                raise SystemExit("readme: a json block without its sh block")
            steps[-1]["want"] = json.loads(body)
    return steps


# The variables a block sets, and those it finds before creating them.
ASSIGNED = re.compile(r"(?:^|[\s;&|(])([A-Z][A-Z0-9_]*)=", re.M)
FOUND_OR_CREATED = re.compile(r'\[ -n "\$([A-Z][A-Z0-9_]*)" \] \|\|')


def variables(steps):
    """(every variable set, those found or created), in the order first met."""
    assigned, kept = [], []
    for step in steps:
        for name in ASSIGNED.findall(step["sh"]):
            if name not in assigned:
                assigned.append(name)
        for name in FOUND_OR_CREATED.findall(step["sh"]):
            if name not in kept:
                kept.append(name)
    return assigned, kept


def read_values(work):
    """The variables' values a run left in WORK/variables.json, or None."""
    try:
        return json.load(open(os.path.join(work, "variables.json"), encoding="utf-8"))
    except (OSError, ValueError):
        return None


def check_values(values, assigned, kept, earlier):
    """The faults of a run's variables: unset, empty or null ones, and found-or-
    created ones that differ from the earlier run's."""
    errs = []
    for name in assigned:
        value = values.get(name)
        if value is None or value.strip() in ("", "null"):
            errs.append(f"${name} is {json.dumps(value)} after the run")
    if earlier is not None:
        for name in kept:
            if values.get(name) != earlier.get(name):
                errs.append(f"${name} is {json.dumps(values.get(name))}, the earlier run's "
                            f"{json.dumps(earlier.get(name))}: made again instead of found")
    return errs


def last_json(out):
    """The last of the JSON values a step printed (jq prints one per command)."""
    decoder, pos, last = json.JSONDecoder(), 0, None
    while True:
        while pos < len(out) and out[pos].isspace():
            pos += 1
        if pos >= len(out):
            return last
        try:
            last, pos = decoder.raw_decode(out, pos)
        except ValueError:
            return None


def matches(want, got, path="$"):
    if isinstance(want, dict):
        if not isinstance(got, dict):
            return [f"{path}: want an object, got {json.dumps(got)[:200]}"]
        errs = []
        for k, v in want.items():
            if k not in got:
                errs.append(f"{path}.{k}: missing")
            elif isinstance(v, int) and not isinstance(v, bool) and (k == "id" or k.endswith("_id")):
                if not isinstance(got[k], int) or isinstance(got[k], bool):
                    errs.append(f"{path}.{k}: want a number, got {json.dumps(got[k])}")
            else:
                errs += matches(v, got[k], f"{path}.{k}")
        return errs
    if isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            return [f"{path}: want {json.dumps(want)}, got {json.dumps(got)[:200]}"]
        errs = []
        for i, (w, g) in enumerate(zip(want, got)):
            errs += matches(w, g, f"{path}[{i}]")
        return errs
    if isinstance(want, str) and want.endswith("…"):
        if isinstance(got, str) and got.startswith(want[:-1]):
            return []
        return [f"{path}: want a text starting {want[:-1]!r}, got {json.dumps(got)}"]
    if want == got and type(want) is type(got):
        return []
    return [f"{path}: want {json.dumps(want)}, got {json.dumps(got)}"]


def main():
    readme, base, data_dir, work = sys.argv[1:5]
    earlier_work = sys.argv[5] if len(sys.argv) > 5 else None
    os.makedirs(work, exist_ok=True)
    steps = blocks(readme)
    if not steps:
        raise SystemExit("readme: no steps in " + SECTION)
    assigned, kept = variables(steps)
    earlier = None
    if earlier_work is not None:
        earlier = read_values(earlier_work)
        if earlier is None:
            raise SystemExit(f"readme: no variables of an earlier run in {earlier_work}")
    script = ["set -eo pipefail", f"cd {json.dumps(work)}"]
    for i, step in enumerate(steps):
        body = step["sh"].replace(README_BASE, base).replace(README_DATA, data_dir.rstrip("/") + "/")
        # Braces keep the block in this shell, so its variables reach the next.
        script.append(f"{{\n{body}\n}} >{json.dumps(os.path.join(work, f'step-{i}.out'))}")
        script.append(f"echo {i} >{json.dumps(os.path.join(work, 'done'))}")
    # The variables' values, as JSON (jq quotes them), once every block ran.
    dump = " ".join(f'--arg {n} "${{{n}-}}"' for n in assigned)
    script.append(f"jq -n {dump} '$ARGS.named' >{json.dumps(os.path.join(work, 'variables.json'))}")
    open(os.path.join(work, "walkthrough.sh"), "w").write("\n".join(script) + "\n")
    # The README's scratch folder (mktemp -d) lands in the work folder.
    env = dict(os.environ, TMPDIR=work)
    run = subprocess.run(["bash", os.path.join(work, "walkthrough.sh")], cwd=os.getcwd(),
                         env=env, capture_output=True, text=True, timeout=300)
    failed = 0
    for i, step in enumerate(steps):
        first = step["sh"].strip().splitlines()[0][:90]
        out_path = os.path.join(work, f"step-{i}.out")
        if not os.path.exists(out_path):
            print(f"FAIL: README step {i + 1} did not run: {first}")
            failed += 1
            continue
        out = open(out_path, encoding="utf-8").read()
        if step["want"] is None:
            print(f"PASS: README step {i + 1} ran: {first}")
            continue
        got = last_json(out)
        if got is None:
            print(f"FAIL: README step {i + 1} printed no JSON: {first}\n  {out[:400]!r}")
            failed += 1
            continue
        errs = matches(step["want"], got)
        if errs:
            print(f"FAIL: README step {i + 1} answered otherwise: {first}")
            for e in errs:
                print("  " + e)
            failed += 1
        else:
            print(f"PASS: README step {i + 1} answered as shown: {first}")
    values = read_values(work)
    if values is not None:
        errs = check_values(values, assigned, kept, earlier)
        for e in errs:
            print("FAIL: " + e)
        failed += len(errs)
        if not errs:
            print(f"PASS: every variable holds a value ({', '.join(assigned)})" +
                  (f"; the same {', '.join(kept)} as the earlier run" if earlier else ""))
    if run.returncode != 0:
        print(f"FAIL: the walk-through stopped (exit {run.returncode})")
        print(run.stderr[-2000:])
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
