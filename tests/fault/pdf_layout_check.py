#!/usr/bin/env python3
"""Checks a printed PDF as a reader sees it, through poppler's pdftotext.

  pdf_layout_check.py overlap FILE         no two words of a page overlap
  pdf_layout_check.py order FILE TEXT...   `pdftotext -layout` shows every TEXT,
                                           each after the one before it
  pdf_layout_check.py order FILE@N TEXT... the same on page N alone
  pdf_layout_check.py pages FILE           prints the number of pages
  pdf_layout_check.py content FILE SPEC    the document states what SPEC (JSON)
                                           says: {"texts": [...], "lines": [[text,
                                           ...], ...] each on one printed line,
                                           "totals": {label: amount}, "adds_up":
                                           [[sign, label], ..., "= label"] (a label
                                           not in totals counts 0), "absent":
                                           [label, ...] printed nowhere}, and
                                           every page reads "Halaman i dari n"

Exit status 1 with the reason on standard output when a check fails.
"""
import html
import json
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


def rupiah(n):
    return "Rp " + f"{int(n):,}".replace(",", ".")


def printed_amount(text, label):
    """The amount printed on the line that starts with label, else None."""
    m = re.search(r"(?:^|\s)" + re.escape(label) + r"\s+(-?)Rp (-?)([\d.]+)\s*$", text, re.M)
    if not m:
        return None
    value = int(m.group(3).replace(".", ""))
    return -value if (m.group(1) or m.group(2)) else value


def content(path, spec_path):
    with open(spec_path) as f:
        spec = json.load(f)
    text = layout_text(path)
    bad = []
    for want in spec.get("texts", []):
        if want not in text:
            bad.append(f"{want!r} is not printed")
    rows = text.splitlines()
    for parts in spec.get("lines", []):
        if not any(all(p in row for p in parts) for row in rows):
            bad.append(f"no printed line holds {parts!r}")
    totals = {}
    for label, want in spec.get("totals", {}).items():
        got = printed_amount(text, label)
        totals[label] = got
        if got != want:
            bad.append(f"{label}: printed {got}, the API's figure is {want}")
    for label in spec.get("absent", []):
        if re.search(r"(?:^|\s)" + re.escape(label) + r"(?:\s|$)", text, re.M):
            bad.append(f"{label} is printed, though the document has none")
    terms = spec.get("adds_up")
    if terms:
        result = terms[-1][2:].strip()
        total = sum(int(sign + "1") * (totals.get(label) or 0) for sign, label in terms[:-1])
        if total != totals.get(result):
            bad.append(f"the printed totals add up to {total}, {result} prints {totals.get(result)}")
    pages = text.split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    for i, page in enumerate(pages, 1):
        if f"Halaman {i} dari {len(pages)}" not in page:
            bad.append(f"page {i} does not read 'Halaman {i} dari {len(pages)}'")
    for line in bad:
        print(line)
    return 1 if bad else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "overlap":
        return overlap(argv[2])
    if len(argv) >= 3 and argv[1] == "order":
        return order(argv[2], argv[3:])
    if len(argv) == 4 and argv[1] == "content":
        return content(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "pages":
        print(layout_text(argv[2]).count("\f"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
