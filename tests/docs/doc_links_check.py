#!/usr/bin/python3
"""Checks that the README and the guides point at what exists.

- Every relative link [text](target) of README.md and docs/**/*.md names a
  file or folder of the checkout, and its #anchor a heading of the file it
  names.
- Every path in backticks in README.md and docs/*.md (the guides) that
  starts with a folder of the checkout names a file or folder there (or
  the stem of a module's files).

  doc_links_check.py SOURCE_DIR
"""
import glob
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`\s]+)`")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^(```|~~~)")


def slug(heading):
    """The anchor a heading gets: lower case, punctuation other than '-'
    and '_' dropped, spaces made '-'."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def prose(path):
    """The lines of `path` outside fenced blocks and indented code."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside and not line.startswith("    "):
            yield number, line


def anchors(path):
    return {slug(m.group(1)) for _, line in prose(path) if (m := HEADING.match(line))}


def exists(path):
    """`path` names a file or folder, or the stem of a module's files
    (`x` for `x.h` and `x.cpp`)."""
    return path.exists() or (path.parent.is_dir() and
                             any(path.parent.glob(glob.escape(path.name) + ".*")))


def main(source):
    root = pathlib.Path(source).resolve()
    top = {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}
    docs = [root / "README.md"] + sorted((root / "docs").rglob("*.md"))
    guides = {root / "README.md"} | set((root / "docs").glob("*.md"))
    faults = []
    for doc in docs:
        where = doc.relative_to(root)
        for number, line in prose(doc):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                name, _, anchor = target.partition("#")
                named = (doc.parent / name).resolve() if name else doc
                if not named.exists():
                    faults.append(f"{where}:{number}: no such file: {target}")
                elif anchor and named.suffix == ".md" and anchor not in anchors(named):
                    faults.append(f"{where}:{number}: no heading #{anchor} in {name or where}")
            if doc not in guides:
                continue
            for text in CODE.findall(line):
                path = text.rstrip(".,:;")
                first = path.split("/", 1)[0]
                if "/" not in path or first not in top or re.search(r"[<>*$]", path):
                    continue
                if not exists(root / path):
                    faults.append(f"{where}:{number}: no such path: {path}")
    for fault in faults:
        print(fault)
    print(f"{len(docs)} documents, {len(faults)} dangling references")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
