#!/usr/bin/env python3
"""Lists log lines of the product code whose event name is not snake_case.

Every log line's "msg" is an event name an operator greps and an alert
matches on (database_unavailable, slow_request): lower-case words joined by
underscores, with the detail in the line's fields. The check reads the first
argument of the logger's calls (Debug, Info, Warn, Error, Log, LogScalars,
WriteScalars, WarnCaught) where it is a string literal, and of the
string_view constants passed in its place, and fails on any other form.
Tests are left out: their lines are the tests' own.
"""
import os
import re
import sys

ROOTS = ("cmd", "internal", "pkg")
NAME = re.compile(r"[a-z][a-z0-9_]*\Z")
STRING = r'"((?:[^"\\\n]|\\.)*)"'
CALL = re.compile(
    r"(?:\.|->)\s*(?:Debug|Info|Warn|Error|Log|LogScalars|WriteScalars)\s*\(\s*"
    r"(?:(?:logger::)?Level::\w+\s*,\s*)?" + STRING)
CAUGHT = re.compile(r"\bWarnCaught\s*\(\s*" + STRING)
# A named event: "constexpr std::string_view kLogMessage = "...";"
CONSTANT = re.compile(r"\bconstexpr\s+std::string_view\s+kLog\w*\s*=\s*" + STRING)


def is_test(name):
    return name.endswith(("_test.cpp", "_pgtest.cpp")) or "/testsupport" in name


def scan(path, text):
    found = []
    for pattern in (CALL, CAUGHT, CONSTANT):
        for m in pattern.finditer(text):
            if not NAME.match(m.group(1)):
                line = text.count("\n", 0, m.start()) + 1
                found.append((line, m.group(1)))
    return found


def main():
    bad = []
    for root in ROOTS:
        for dirpath, _, files in os.walk(root):
            for f in sorted(files):
                path = os.path.join(dirpath, f)
                if not f.endswith((".cpp", ".hpp")) or is_test(path):
                    continue
                with open(path, encoding="utf-8") as fh:
                    for line, name in scan(path, fh.read()):
                        bad.append(f"{path}:{line}: log event name {name!r} is not snake_case")
    for b in sorted(bad):
        print(b, file=sys.stderr)
    if bad:
        print("event_names: name each event in lower_snake_case; put the detail in fields",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
