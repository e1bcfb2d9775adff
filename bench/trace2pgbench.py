#!/usr/bin/python3
"""Turns the statements one request ran (PostgreSQL log, log_statement = all)
into a pgbench script that runs the same SQL with the same parameters.

  trace2pgbench.py LOG NAME OUT [--set 'var expr']... [--map 'regex=>replacement']...
                   [--gset 'regex=>prefix']... [--rewrite 'regex=>replacement']...
                   [--pipeline 'regex=>regex']... [--skip 'regex']...

The statements between the markers SELECT 'bench-trace-begin:NAME' and
SELECT 'bench-trace-end:NAME' are kept in order. Each bound parameter becomes
a pgbench variable (bound as a parameter again in -M prepared) whose value is
printed as a -D option on the script's first line; a parameter whose value
matches a --map regex is replaced by the replacement text instead (a
variable such as :pid set by --set, or an SQL expression for values that must
differ per transaction; backreferences take the regex's groups). NULL stays
NULL.

--gset keeps what a statement returns, for the statements after it: a traced
statement whose text, a tab and its first parameter match the regex (searched)
ends in a gset into prefix, so its RETURNING columns land in :prefixid,
:prefixcounter and so on, for the --map replacements of the values the
request took from it (a new row's id, a number printed from a counter drawn
by the script itself).

--rewrite replaces the text of a traced statement that the regex matches in
full (for one that returns several rows, made to return one for a gset);
the gset is still chosen on the traced text. --pipeline sends the statements
from the first that matches the left regex through the next that matches the
right one in one pipeline (\\startpipeline ... \\endpipeline), as the
request sent them. --skip leaves out a statement whose text the regex
matches in full: one the server runs on its own, outside any request (a
background check that may fall between the markers).

Statements outside a transaction block that the log shows in one virtual
transaction (log_line_prefix with %v after the process id) were sent in one
pipeline, which ran as one implicit transaction: they are replayed in one
pipeline too, unless one of them keeps what it returns. Statements that the
server sent in one pipeline with a sync after each show one virtual
transaction each: pgbench 15 cannot sync inside a pipeline, so they are
replayed as separate statements (a round trip each where the server sent
one), never as one transaction, which would hold their row locks from the
first to the last. A --pipeline range that would join such statements is
refused for the same reason.
"""
import argparse
import re
import sys

RECORD = re.compile(
    r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)? \S+ \[(\d+)\] (?:(\d+/\d+|) )?([A-Z]+):  (.*)$")
EXECUTE = re.compile(r"^(?:execute [^:]+|statement): (.*)$", re.S)
PARAM = re.compile(r"\$(\d+) = (NULL|'((?:[^']|'')*)')", re.S)


def records(path):
    cur = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = RECORD.match(line)
            if m:
                if cur:
                    yield cur
                cur = [m.group(1), m.group(3), m.group(4), m.group(2) or ""]
            elif cur:
                cur[2] += "\n" + line
    if cur:
        yield cur


# pgbench takes every ":word" of a script for a variable, quoted or not; a
# colon inside a string literal (a to_char format such as 'HH24:MI:SS') is
# spelled chr(58) there instead (in parentheses, so that a cast after the
# literal still applies to all of it).
LITERAL = re.compile(r"'(?:[^']|'')*'")
LITERAL_COLON = re.compile(r":(?=[A-Za-z_])")


def hide_literal_colons(sql):
    def one(m):
        lit = m.group(0)
        if not LITERAL_COLON.search(lit):
            return lit
        return "(" + LITERAL_COLON.sub("' || chr(58) || '", lit) + ")"
    return LITERAL.sub(one, sql)


def pairs(options):
    """The 'regex=>text' options, each as (compiled regex, text)."""
    out = []
    for o in options:
        pattern, _, text = o.partition("=>")
        out.append((re.compile(pattern, re.S), text))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("name")
    ap.add_argument("out")
    ap.add_argument("--set", action="append", default=[])
    ap.add_argument("--map", action="append", default=[])
    ap.add_argument("--gset", action="append", default=[])
    ap.add_argument("--rewrite", action="append", default=[])
    ap.add_argument("--pipeline", action="append", default=[])
    ap.add_argument("--skip", action="append", default=[])
    a = ap.parse_args()
    rewrites = pairs(a.rewrite)
    pipelines = [(r, re.compile(stop, re.S)) for r, stop in pairs(a.pipeline)]
    gsets = pairs(a.gset)
    maps = pairs(a.map)

    begin = f"SELECT 'bench-trace-begin:{a.name}'"
    end = f"SELECT 'bench-trace-end:{a.name}'"
    skips = [re.compile(r, re.S) for r in a.skip]
    skipped = False
    inside = False
    stmts = []  # [sql, params or None, virtual transaction id]
    for pid, kind, text, vxid in records(a.log):
        if kind == "LOG" and text == f"statement: {begin}":
            inside, stmts = True, []
            continue
        if kind == "LOG" and text == f"statement: {end}":
            inside = False
            continue
        if not inside:
            continue
        if kind == "LOG":
            m = EXECUTE.match(text)
            if m:
                skipped = any(r.fullmatch(m.group(1)) for r in skips)
                if not skipped:
                    stmts.append([m.group(1), None, vxid])
        elif kind == "DETAIL" and text.startswith("parameters: ") and stmts and not skipped:
            stmts[-1][1] = {int(n): (None if raw == "NULL" else val.replace("''", "'"))
                            for n, raw, val in PARAM.findall(text)}
    if not stmts:
        sys.exit(f"trace2pgbench: no statement traced for {a.name}")

    # Runs of statements outside a transaction block in one virtual
    # transaction: one pipeline each, as the server sent them.
    def gset_of(sql, params):
        first = (params or {}).get(1) or ""
        return next((p for r, p in gsets if r.search(sql + "\t" + first)), None)

    implicit = [None] * len(stmts)  # "start", "mid", "end" or None
    in_block = False
    run = []

    def close_run():
        if len(run) > 1 and all(gset_of(stmts[k][0], stmts[k][1]) is None for k in run):
            for k in run:
                implicit[k] = "mid"
            implicit[run[0]] = "start"
            implicit[run[-1]] = "end"
        run.clear()

    for k, (sql, params, vxid) in enumerate(stmts):
        word = sql.lstrip().split(None, 1)[0].upper() if sql.strip() else ""
        if word in ("BEGIN", "START"):
            close_run()
            in_block = True
            continue
        if in_block:
            if word in ("COMMIT", "ROLLBACK", "END"):
                in_block = False
            continue
        if run and (not vxid or vxid != stmts[run[-1]][2]):
            close_run()
        run.append(k)
    close_run()

    defines = []
    body = []
    open_until = None  # the end regex of the pipeline being written
    # The virtual transaction of the pipeline's last statement so far, and
    # whether that statement ended a transaction block.
    last_in_pipeline = None
    for i, (sql, params, vxid) in enumerate(stmts, 1):
        gset = gset_of(sql, params)
        if implicit[i - 1] == "start" and open_until is None:
            body.append("\\startpipeline")
        if open_until is None and implicit[i - 1] is None:
            start = next((stop for r, stop in pipelines if r.search(sql)), None)
            if start is not None:
                body.append("\\startpipeline")
                open_until = start
                last_in_pipeline = None
        if open_until is not None:
            # Another transaction may begin only after a block's end.
            if last_in_pipeline and vxid and last_in_pipeline[0] and \
                    vxid != last_in_pipeline[0] and not last_in_pipeline[1]:
                sys.exit(f"trace2pgbench: --pipeline joins separate transactions at: {sql[:80]}")
            word = sql.lstrip().split(None, 1)[0].upper() if sql.strip() else ""
            last_in_pipeline = (vxid, word in ("COMMIT", "ROLLBACK", "END"))
        closes = open_until is not None and open_until.search(sql)
        for pattern, r in rewrites:
            m = pattern.fullmatch(sql)
            if m:
                sql = m.expand(r)
                break
        sql = hide_literal_colons(sql)
        for n in sorted(params or {}, reverse=True):
            value = params[n]
            if value is None:
                repl = "NULL"
            elif value == "":
                repl = "''"  # pgbench takes no empty -D value
            else:
                repl = None
                for pattern, r in maps:
                    m = pattern.fullmatch(value)
                    if m:
                        repl = m.expand(r)
                        break
                if repl is None:
                    var = f"s{i}p{n}"
                    defines.append((var, value))
                    repl = ":" + var
            sql = re.sub(r"\$%d(?!\d)" % n, lambda _m, r=repl: r, sql)
        sql = sql.rstrip().rstrip(";")
        if gset is not None:
            body.append(sql + " \\gset " + gset)
        else:
            body.append(sql + ";")
        if closes:
            body.append("\\endpipeline")
            open_until = None
        if implicit[i - 1] == "end" and open_until is None:
            body.append("\\endpipeline")

    with open(a.out, "w", encoding="utf-8") as f:
        # The -D options, NUL-separated, for the caller to hand to pgbench.
        with open(a.out + ".defines", "w", encoding="utf-8") as d:
            for var, value in defines:
                d.write(f"{var}={value}\0")
        for s in a.set:
            f.write(f"\\set {s}\n")
        for sql in body:
            f.write(sql + "\n")
    print(len(stmts))


if __name__ == "__main__":
    main()
