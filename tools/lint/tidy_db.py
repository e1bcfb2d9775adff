#!/usr/bin/env python3
"""Writes the compile database clang-tidy reads: the product code's entries
of <build>/compile_commands.json (no test, fuzz or bench unit), each unity
batch kept whole (its heavy headers parsed once for all its sources), with
g++'s precompiled header swapped for the header it was made from (clang
cannot read a .gch) and -Werror dropped (clang's own warnings are not the
check). Prints the files whose units to check: all, or those whose batch
holds one of the named sources.

    tidy_db.py <build dir> <out dir> [source ...]
"""
import json
import os
import re
import sys

PRODUCT = re.compile(r"^(cmd|internal|pkg)/")
NOT_PRODUCT = re.compile(r"_(pg|i)?test\.cpp$|testsupport|/testing/|^cmd/server/(fakes|tools)/")


def sources_of(entry, root):
    """The project sources a unit compiles: a unity batch's includes or itself."""
    path = entry["file"]
    if "/Unity/" not in path:
        return [os.path.relpath(path, root)]
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'#include "(.+)"', line)
            if m:
                out.append(os.path.relpath(m.group(1), root))
    return out


def main():
    build, out_dir, wanted = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    entries = json.load(open(os.path.join(build, "compile_commands.json"), encoding="utf-8"))
    kept, files = [], []
    for e in entries:
        srcs = sources_of(e, root)
        product = [s for s in srcs if PRODUCT.match(s) and not NOT_PRODUCT.search(s)]
        # A unit of tests, benches or fuzz targets is no product's; one of the
        # product's may also compile generated sources (the build's own).
        if not product or any(not PRODUCT.match(s) and not s.startswith("build") for s in srcs) \
                or any(NOT_PRODUCT.search(s) for s in srcs):
            continue
        if wanted and not wanted.intersection(product):
            continue
        cmd = re.sub(r"-include \S+/cmake_pch\.hxx", "-include " + root + "/cmake/pch.hpp",
                     e["command"])
        cmd = cmd.replace(" -Werror", "").replace(" -Winvalid-pch", "")
        kept.append({"directory": e["directory"], "command": cmd, "file": e["file"]})
        files.append(e["file"])
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(kept, f, indent=1)
    print("\n".join(files))


if __name__ == "__main__":
    main()
