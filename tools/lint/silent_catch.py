#!/usr/bin/env python3
"""Lists catch blocks of the product code that leave no trace.

A catch leaves a trace when its body rethrows, logs, answers an error, or
returns a failure the caller checks. A catch that rethrows some kinds only
("if (Is(e, ErrX)) throw;", or after a handler of the same try that is a
bare "throw;") must also tell what became of the rest: a failure value
alone is not enough there. What this script cannot judge (a
returned failure value, a harmless fallback) is kept in an allow-list,
tools/lint/silent_catch_allow.txt, one entry per catch with its reason:

    path | anchor | reason

The anchor is a piece of text from the guarded try body or the catch body
that names one catch of that file. The check fails on a silent catch no
entry names, and on an entry that names no silent catch (a stale entry).
clang-tidy 14 sees neither an empty catch nor one without a log line.
"""
import os
import re
import sys

ROOTS = ("cmd", "internal", "pkg")
# Any of these in a catch body is a trace: a rethrow, a log line, an error
# answer, or a value that tells the caller it failed.
TRACE = re.compile(
    r"\bthrow\b|\bco_return\b\s*(?:false|std::unexpected|Err|std::nullopt|nullptr)"
    r"|\breturn\s+(?:false|std::unexpected|Err\w*\(|Fail\w*\(|std::nullopt|nullptr|-1)\b"
    r"|\b[Ll]og\w*\b|\b(?:Warn|Error|Info|Debug)\s*\(|RespondErr|respondErr|UnmappedError"
    r"|WriteError|\bFail\w*\(|\bError\w*\(|std::current_exception|rethrow_exception"
    r"|exception_ptr|\bset_exception\b|\bwarn\w*\(|\bPartial\w*|\bfailed\s*=|\berror\s*=|\berr\s*="
    r"|Respond\w*\(|\bBad\w*\(|\bStatus\b|ServiceUnavailable|Unavailable\w*\("
    r"|\breturn\s+errors::|\bstderr\b|WarnCaught|CaughtText|Panic\w*\(|\bInvalid\w*\(|\.status\s*=\s*5\d\d"
)


# A trace that tells what failed: the TRACE above without the bare failure
# values (false, nullopt, nullptr, -1, a flag set), which say nothing of the
# error. Asked of what a catch does with the kinds it does not rethrow.
STRICT = re.compile(
    r"\bthrow\b|\bco_return\b\s*(?:std::unexpected|Err)"
    r"|\breturn\s+(?:std::unexpected|Err\w*\(|Fail\w*\()"
    r"|\b[Ll]og\w*\b|\b(?:Warn|Error|Info|Debug)\s*\(|RespondErr|respondErr|UnmappedError"
    r"|WriteError|\bFail\w*\(|\bError\w*\(|std::current_exception|rethrow_exception"
    r"|exception_ptr|\bset_exception\b|\bwarn\w*\(|\bPartial\w*"
    r"|Respond\w*\(|\bBad\w*\(|\bStatus\b|ServiceUnavailable|Unavailable\w*\("
    r"|\breturn\s+errors::|\bstderr\b|WarnCaught|CaughtText|Panic\w*\(|\bInvalid\w*\(|\.status\s*=\s*5\d\d"
)
# "if (<kind test>) throw;": a rethrow of the kinds the test names only. A
# negated test ("if (!Is(e, ErrNotFound)) throw;") rethrows all but one kind
# and is the sound form.
SELECTIVE_RETHROW = re.compile(r"\bif\s*\(\s*(?!!)((?:[^()]|\([^()]*(?:\([^()]*\))*[^()]*\))*)\)\s*throw\s*;")


def swallows_the_rest(clause, body, after_rethrow):
    """True when the catch rethrows some kinds only (by a kind test in its
    body, or because an earlier handler of the same try rethrows a narrower
    kind) and turns the rest into a value without telling what failed."""
    # A test that compares by != is a negation too ("KindOf() != &ErrX").
    narrow = [m for m in SELECTIVE_RETHROW.finditer(body) if "!=" not in m.group(1)]
    if not narrow and not after_rethrow:
        return False
    rest = body
    for m in reversed(narrow):
        rest = rest[:m.start()] + " " + rest[m.end():]
    return not (STRICT.search(rest) or passes_cause(clause, rest))


def passes_cause(clause, body):
    """True when the body hands the caught exception on (its text or the
    object itself as an argument), other than only to ask its kind."""
    name = re.search(r"(\w+)\s*$", clause.strip())
    if not name or clause.strip() == "...":
        return False
    var = name.group(1)
    if var in ("exception", "Error") or re.search(r"::\s*" + var + r"$", clause.strip()):
        return False
    if re.search(r"\b" + var + r"\s*\.\s*what\s*\(", body):
        return True
    # Kept to be thrown later (the last of several attempts).
    if re.search(r"\w\s*=\s*" + var + r"\s*;", body):
        return True
    for call in re.finditer(r"(\w+)\s*\(([^()]*)\)", body):
        fn, args = call.group(1), call.group(2)
        if fn in ("Is", "As", "HasCode", "Unreachable", "KindOf", "IsDatabaseFailure",
                  "IsInfrastructureFailure", "ReadFailed") or fn.endswith("_"):
            continue
        if re.search(r"(^|,)\s*" + var + r"\s*(,|$)", args):
            return True
    return False


def strip_code(text):
    """Blanks comments and string/char literals, keeping offsets and lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()):  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def match_brace(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "{":
            depth += 1
        elif code[k] == "}":
            depth -= 1
            if depth == 0:
                return k
    return len(code) - 1


def find_try_start(code, catch_at):
    """Start of the try body the catch belongs to (for the anchor)."""
    k = catch_at - 1
    while k >= 0 and code[k].isspace():
        k -= 1
    if k < 0 or code[k] != "}":
        return catch_at
    depth = 0
    while k >= 0:
        if code[k] == "}":
            depth += 1
        elif code[k] == "{":
            depth -= 1
            if depth == 0:
                break
        k -= 1
    return max(k, 0)


def silent_catches(path):
    """(line, block, what) of each catch that leaves no trace, or that
    rethrows some kinds and swallows the rest."""
    text = open(path, encoding="utf-8").read()
    code = strip_code(text)
    # End of the last handler whose body is a bare rethrow, and of the last
    # handler seen: a handler right after a rethrowing one is of its chain.
    rethrow_end = prev_end = -1
    for m in re.finditer(r"\bcatch\s*\(", code):
        depth = 1
        k = m.end()
        while k < len(code) and depth:
            depth += {"(": 1, ")": -1}.get(code[k], 0)
            k += 1
        brace = code.find("{", k)
        end = match_brace(code, brace)
        body = code[brace + 1:end]
        clause = code[m.end():k - 1]
        chained = prev_end >= 0 and not code[prev_end + 1:m.start()].strip()
        after_rethrow = chained and rethrow_end == prev_end
        if re.fullmatch(r"\s*throw\s*;\s*", body):
            rethrow_end = end
        prev_end = end
        if not (TRACE.search(body) or passes_cause(clause, body)):
            what = "silent catch"
        elif swallows_the_rest(clause, body, after_rethrow):
            what = "rethrows one kind and swallows the rest"
        else:
            continue
        try_at = find_try_start(code, m.start())
        # Anchors match the original text, comments included, so an entry
        # may name a catch by its comment.
        yield (text.count("\n", 0, m.start()) + 1, text[try_at:end + 1], what)


def product_files(root):
    for top in ROOTS:
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".hpp")):
                    continue
                if re.search(r"_(pg|i)?test\.cpp$|_test_|/testing/|testsupport", os.path.join(d, f)):
                    continue
                yield os.path.join(d, f)


def load_allow(path):
    entries = []
    if not os.path.exists(path):
        return entries
    for no, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        parts = [s.strip() for s in line.split(" | ")]
        if len(parts) != 3 or not all(parts):
            sys.exit(f"{path}:{no}: want 'path | anchor | reason'")
        entries.append((no, *parts))
    return entries


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    allow_path = os.path.join(root, "tools", "lint", "silent_catch_allow.txt")
    entries = load_allow(allow_path)
    used = set()
    problems = 0
    list_all = "--list" in sys.argv
    for path in product_files(root):
        rel = os.path.relpath(path, root)
        for line, block, what in silent_catches(path):
            hit = [e for e in entries if e[1] == rel and e[2] in block]
            if list_all:
                print(f"{rel}:{line}: {'allowed' if hit else 'SILENT'} ({what})")
            if len(hit) == 1:
                used.add(hit[0][0])
                continue
            problems += 1
            why = "several allow-list entries match" if hit else what
            print(f"{rel}:{line}: {why}: rethrow, log with the cause, or answer the error")
    for no, rel, anchor, _ in entries:
        if no not in used:
            problems += 1
            print(f"{allow_path}:{no}: stale entry, no silent catch in {rel} has '{anchor}'")
    if problems:
        print(f"{problems} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
