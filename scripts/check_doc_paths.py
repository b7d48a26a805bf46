#!/usr/bin/env python3
"""Every path README.md and docs/*.md name exists in the tree.

A path is a backticked word, or a word of an indented command line, that
starts with one of the tree's top folders (src/, ui/, tests/, ...) or is one
of the top-level files listed below. A backticked word that is written from
somewhere else must exist from there: a file name or a path written from the
top, from src/ (`db/pool/pool.hpp`, as the includes write it), or from a
folder the same section names before it, or one above such a folder
(`window/` after `src/shell/`, `sql_text.*` after `src/db/sql/`); and in a
paragraph or item that opens with a folder and a colon
(`src/shell/window/`: `main_window`, ...), each room it names is a file or
folder of that folder. A `*` matches as a shell glob, and a word
holding `<` (a placeholder such as `db/<driver>/`) is skipped, though a
folder holding one still lends the folder above it. What the build or a run
makes (build/, build-checked/, artifacts/) is not in the tree and is not
checked. A relative link, `[text](page.md)`, must name a file beside the
page. Prints each missing path with its file and line and exits 1;
`--self-test` runs the check over a small made-up tree instead.
Standard library only, so it runs before anything is installed.
"""

import glob
import os
import re
import sys
import tempfile

ROOTS = ("src/", "ui/", "tests/", "scripts/", "bench/", "cmake/", "tools/", "docs/")
TOP_FILES = ("README.md", "run.sh", "test.sh", "CMakeLists.txt", ".clang-format", ".clang-tidy")
# What the build, a run or the program makes, never in the tree.
MADE = ("build/", "build-", "artifacts/", "connections.json")
BACKTICKED = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
WORD = re.compile(r"[^\s`'\"(),;:]+")
# A file name: a stem and one of the tree's suffixes, or `stem.*`.
FILE_SUFFIXES = ("cpp", "hpp", "h", "in", "c", "ts", "tsx", "mjs", "js", "json", "py", "sh", "md", "txt",
                 "cmake", "supp", "css", "html", "yml", "*")
FILE_NAME = re.compile(r"^[\w*][\w.*-]*\.(?:%s)$" % "|".join(re.escape(s) for s in FILE_SUFFIXES))
# A room of a folder: a file's stem, or a folder.
ROOM = re.compile(r"^[a-z][a-z0-9_]*/?$")
# A paragraph or item that lists a folder's rooms: "`folder/`: `room` ...".
ROOM_LIST = re.compile(r"^\s*(?:- )?`([^`\s]+/)`:")
ITEM = re.compile(r"^\s*- ")
HEADING = re.compile(r"^#+ ")


def clean(word):
    return word.strip().rstrip(".")


def skipped(word):
    marks = ("<", "$", "://", "(", "=", "@", "::", " ")
    return any(mark in word for mark in marks) or word.startswith(("/", "~", "-") + MADE)


def rooted(word):
    return word.startswith(ROOTS) or word in TOP_FILES


def rooted_candidates(line):
    words = [span for span in BACKTICKED.findall(line) if " " not in span.strip()]
    if line.startswith("    "):
        words += WORD.findall(line)
    for word in map(clean, words):
        if not skipped(word) and rooted(word):
            yield word


def folders_named(line):
    """The folders a line names from the top; a placeholder folder lends the
    folder above it."""
    for word in map(clean, BACKTICKED.findall(line)):
        if not word.startswith(ROOTS) or "$" in word:
            continue
        if "<" in word:
            word = word[: word.index("<")]
        elif not word.endswith("/"):
            word = os.path.dirname(word) + "/"
        if word.startswith(ROOTS):
            yield word


def exists(root, path):
    full = os.path.join(root, path)
    if "*" in path:
        return bool(glob.glob(full))
    return os.path.exists(full)


def found_from(root, bases, word):
    return any(exists(root, os.path.join(base, word)) for base in bases)


def is_room(root, folder, room):
    if room.endswith("/"):
        return os.path.isdir(os.path.join(root, folder, room))
    return bool(glob.glob(os.path.join(root, folder, room + ".*"))) or os.path.isdir(os.path.join(root, folder, room))


class Context:
    """The folders a line may be written from: those its section has named so
    far, its heading's among them; and the folder whose rooms its paragraph or
    list item lists, if it lists one."""

    def __init__(self):
        self.section = []
        self.room_list = None

    def read(self, line):
        if not line.strip():
            self.room_list = None
            return
        if HEADING.match(line):
            self.section, self.room_list = [], None
        elif ITEM.match(line):
            self.room_list = None
        listed = ROOM_LIST.match(line)
        if listed and listed.group(1).startswith(ROOTS) and (self.room_list is None or ITEM.match(line)):
            self.room_list = listed.group(1)
        self.section.extend(folders_named(line))

    def bases(self):
        """The folders named, each with the folders above it."""
        bases = ["", "src/"]
        for folder in self.section:
            while folder not in ("", "/") and folder not in bases:
                bases.append(folder)
                folder = os.path.dirname(folder.rstrip("/")) + "/"
        return bases


def check_page(root, page, missing):
    context = Context()
    in_code = False
    with open(os.path.join(root, page), encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.rstrip("\n")
            if line.startswith("```"):
                in_code = not in_code
            for path in rooted_candidates(line):
                if not exists(root, path):
                    missing.append("%s:%d: %s does not exist" % (page, number, path))
            for link in LINK.findall(line):
                if "://" not in link and not exists(root, os.path.join(os.path.dirname(page), link)):
                    missing.append("%s:%d: the link %s names no file" % (page, number, link))
            if in_code or line.startswith("    "):
                continue
            context.read(line)
            for word in map(clean, BACKTICKED.findall(line)):
                if skipped(word) or rooted(word):
                    continue
                if context.room_list and ROOM.match(word):
                    if not is_room(root, context.room_list, word):
                        missing.append("%s:%d: %s is no room of %s" % (page, number, word, context.room_list))
                elif ("/" in word or FILE_NAME.match(word)) and not found_from(root, context.bases(), word):
                    missing.append("%s:%d: %s is found from none of %s"
                                   % (page, number, word, ", ".join(b or "the top" for b in context.bases())))


def check(root):
    docs = os.path.join(root, "docs")
    names = os.listdir(docs) if os.path.isdir(docs) else []
    pages = ["README.md"] + sorted(os.path.join("docs", name) for name in names if name.endswith(".md"))
    missing = []
    for page in pages:
        check_page(root, page, missing)
    return missing


def self_test():
    """A made-up tree whose pages name one missing path of each form, and
    the same pages put right."""
    tree = ["src/db/pool/pool.hpp", "src/db/pool/pool.cpp", "src/shell/window/webview.cpp", "src/db/mysql/driver.cpp",
            "src/startup.cpp", "run.sh", "scripts/setup.sh", "docs/other.md"]
    bad = {
        "README.md": "Run `scripts/setup.sh`, then `ship.sh`.\n\n    ./run.sh\n    scripts/missing.sh\n",
        "docs/a.md": "The pool (`db/pool/pool.hpp`, `db/pool/limits.hpp`) and [other](other.md), [gone](gone.md).\n",
        "docs/b.md": "## `src/db/`\n\n- `src/shell/` holds `window/` and `bridge/`.\n  - Beside it `pool/`.\n",
        "docs/c.md": "`src/shell/window/`: `webview` (the web view) and `main_window`.\n\n"
                     "- `src/db/<driver>/` one folder each: `mysql/`, `sqlite/`.\n",
    }
    expected = [
        "README.md:1: ship.sh is found from none of the top, src/, scripts/",
        "README.md:4: scripts/missing.sh does not exist",
        "docs/a.md:1: db/pool/limits.hpp is found from none of the top, src/",
        "docs/a.md:1: the link gone.md names no file",
        "docs/b.md:3: bridge/ is found from none of the top, src/, src/db/, src/shell/",
        "docs/c.md:1: main_window is no room of src/shell/window/",
        "docs/c.md:3: sqlite/ is found from none of the top, src/, src/shell/window/, src/shell/, src/db/",
    ]
    good = {
        "README.md": "Run `scripts/setup.sh`, then `run.sh`.\n\n    ./run.sh\n    scripts/setup.sh\n",
        "docs/a.md": "The pool (`db/pool/pool.hpp`, `db/pool/pool.*`) and [other](other.md).\n",
        "docs/b.md": "## `src/db/`\n\n- `src/shell/` holds `window/`.\n  - Beside it `pool/`.\n",
        "docs/c.md": "`src/shell/window/`: `webview` (the web view).\n\n- `src/db/<driver>/` one folder each: `mysql/`.\n",
    }
    failures = []
    for pages, want in ((bad, expected), (good, [])):
        with tempfile.TemporaryDirectory() as root:
            for path in tree:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                open(os.path.join(root, path), "w", encoding="utf-8").close()
            for path, text in pages.items():
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            found = check(root)
            failures += ["not found: " + line for line in want if line not in found]
            failures += ["not expected: " + line for line in found if line not in want]
    for failure in failures:
        print("check_doc_paths self-test: " + failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if argv[1:]:
        print("usage: %s [--self-test]" % argv[0], file=sys.stderr)
        return 2
    missing = check(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
