#!/usr/bin/env python3
"""Every path README.md and docs/*.md name exists in the tree.

A path is a backticked word, or a word of an indented command line, that
starts with one of the tree's top folders (src/, ui/, tests/, ...); a `*` in
it matches as a shell glob, and a word holding `<` (a placeholder such as
`db/<driver>/`) is skipped. What the build or a run makes (build/,
build-checked/, artifacts/) is not in the tree and is not checked. A
relative link, `[text](page.md)`, must name a file beside the page. Prints
each missing path with its file and line and exits 1.
Standard library only, so it runs before anything is installed.
"""

import glob
import os
import re
import sys

ROOTS = ("src/", "ui/", "tests/", "scripts/", "bench/", "cmake/", "tools/", "docs/")
TOP_FILES = ("README.md", "run.sh", "test.sh", "CMakeLists.txt", ".clang-format", ".clang-tidy")
BACKTICKED = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
WORD = re.compile(r"[^\s`'\"(),;:]+")


def candidates(line):
    words = [span for span in BACKTICKED.findall(line) if " " not in span.strip()]
    if line.startswith("    "):
        words += WORD.findall(line)
    for word in words:
        word = word.strip().rstrip(".")
        if "<" in word or "$" in word:
            continue
        if word.startswith(ROOTS) or word in TOP_FILES:
            yield word


def exists(root, path):
    full = os.path.join(root, path)
    if "*" in path:
        return bool(glob.glob(full))
    return os.path.exists(full)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    docs = os.path.join(root, "docs")
    names = os.listdir(docs) if os.path.isdir(docs) else []
    pages = ["README.md"] + sorted(os.path.join("docs", name) for name in names if name.endswith(".md"))
    missing = []
    for page in pages:
        with open(os.path.join(root, page), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                for path in candidates(line.rstrip("\n")):
                    if not exists(root, path):
                        missing.append("%s:%d: %s does not exist" % (page, number, path))
                for link in LINK.findall(line):
                    if "://" not in link and not exists(root, os.path.join(os.path.dirname(page), link)):
                        missing.append("%s:%d: the link %s names no file" % (page, number, link))
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
