#!/usr/bin/env python3
"""Checks a printed PDF as a reader sees it, through poppler's pdftotext.

  pdf_layout_check.py overlap FILE         no two words of a page overlap
  pdf_layout_check.py order FILE TEXT...   `pdftotext -layout` shows every TEXT,
                                           each after the one before it
  pdf_layout_check.py order FILE@N TEXT... the same on page N alone
  pdf_layout_check.py pages FILE           prints the number of pages

Exit status 1 with the reason on standard output when a check fails.
"""
import html
import re
import subprocess
import sys

# Boxes that share less than this (in points) only touch.
EPSILON = 0.05


def words_by_page(path):
    out = subprocess.run(["pdftotext", "-bbox", path, "-"], check=True, capture_output=True, text=True).stdout
    pages = []
    for page in re.findall(r"<page [^>]*>(.*?)</page>", out, re.S):
        words = []
        for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>', page):
            x0, y0, x1, y1 = (float(m.group(i)) for i in range(1, 5))
            words.append((x0, y0, x1, y1, html.unescape(m.group(5))))
        pages.append(words)
    return pages


def overlap(path):
    bad = []
    for n, words in enumerate(words_by_page(path), 1):
        words.sort()
        for i, a in enumerate(words):
            for b in words[i + 1:]:
                if b[0] >= a[2] - EPSILON:
                    break  # sorted by left edge: no later word reaches into a
                if min(a[3], b[3]) - max(a[1], b[1]) > EPSILON and min(a[2], b[2]) - max(a[0], b[0]) > EPSILON:
                    bad.append(f"page {n}: {a[4]!r} {a[:4]} overlaps {b[4]!r} {b[:4]}")
    for line in bad[:20]:
        print(line)
    if bad:
        print(f"{len(bad)} overlapping word pairs in {path}")
        return 1
    return 0


def layout_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True, text=True).stdout


def order(path, texts):
    page = None
    if "@" in path:
        path, page = path.rsplit("@", 1)
    text = layout_text(path)
    if page is not None:
        pages = text.split("\f")
        text = pages[int(page) - 1] if 0 < int(page) <= len(pages) else ""
    at = 0
    for want in texts:
        found = text.find(want, at)
        if found < 0:
            where = "anywhere" if text.find(want) < 0 else "after the text before it"
            print(f"{want!r} not found {where} in `pdftotext -layout {path}`")
            return 1
        at = found + len(want)
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "overlap":
        return overlap(argv[2])
    if len(argv) >= 3 and argv[1] == "order":
        return order(argv[2], argv[3:])
    if len(argv) == 3 and argv[1] == "pages":
        print(layout_text(argv[2]).count("\f"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
