#!/usr/bin/env python3
"""The functions whose bodies run past a limit of lines (150 unless told).

A C++ function is one defined at namespace or class level (a GoogleTest
case's TEST body among them), from the line of its opening brace to the line
of its closing one; the lambdas and blocks inside it count as its lines.
Comments, string and character literals (raw strings too) are read past, so
a brace inside one counts for nothing. TypeScript and JavaScript files are
read by the page's own TypeScript parser (scripts/long_functions.mjs, with
node, once ui/'s packages are installed), where a test case is a function
like any other and a `describe` callback, or a test that runs subtests,
only holds them. Prints each with
its file, line and length and exits 1 when there is one.

Usage: long_functions.py [--limit N] PATH...  (files, or folders searched
for C++, TypeScript and JavaScript files).
"""

import os
import re
import subprocess
import sys

CPP_SUFFIXES = (".cpp", ".hpp", ".h")
SCRIPT_SUFFIXES = (".ts", ".tsx", ".mjs", ".js")
SUFFIXES = CPP_SUFFIXES + SCRIPT_SUFFIXES
RAW_STRING = re.compile(r'R"([^ ()\\\t\n]{0,16})\(')
SCOPE = re.compile(r'(?:^|[\s;])(?:namespace|class|struct|union|enum)\b|^extern\s*""$|^extern\s*""\s')
CONTROL = re.compile(r"^(?:if|for|while|switch|catch|do|else|try)\b")
FUNCTION_END = re.compile(r"\)\s*(?:const|override|final|noexcept|mutable|&|&&|->\s*[\w:<>,\s()*&]+|\s)*$")


def blank(text):
    """The text with every comment and literal turned to spaces, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif ch == "R" and RAW_STRING.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            match = RAW_STRING.match(text, i)
            closing = ")" + match.group(1) + '"'
            end = text.find(closing, match.end())
            end = n if end < 0 else end + len(closing)
            out.append('""' + "".join(c if c == "\n" else " " for c in text[i + 2 : end]))
            i = end
            continue
        elif ch in "\"'" and not (ch == "'" and i > 0 and text[i - 1].isalnum() and text[i + 1 : i + 2].isalnum()):
            # A quote between two digits or letters is a digit separator (1'000).
            end = i + 1
            while end < n and text[end] != ch and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, n)
            out.append(ch + " " * (end - i - 2) + ch if end - i >= 2 else ch)
            i = end
            continue
        else:
            out.append(ch)
            i += 1
            continue
        out.append("".join(c if c == "\n" else " " for c in text[i:end]))
        i = end
    return "".join(out)


def long_functions(path, limit):
    with open(path, encoding="utf-8") as source:
        text = blank(source.read())
    found = []
    stack = []  # (kind, line of its opening brace, header)
    header_start = 0
    for i, ch in enumerate(text):
        if ch not in "{};":
            continue
        inside_function = any(kind in ("function", "data") for kind, _, _ in stack)
        if ch == ";":
            if not inside_function:
                header_start = i + 1
            continue
        if ch == "{":
            header = " ".join(text[header_start:i].split())
            if inside_function:
                kind = "block"
            elif SCOPE.search(header) and "(" not in header.split("{")[0].split("=")[0][-1:]:
                kind = "scope"
            elif FUNCTION_END.search(header) and not CONTROL.match(header) and "=" not in header.split("(")[0]:
                kind = "function"
            else:
                kind = "data"
            stack.append((kind, text.count("\n", 0, i) + 1, header))
        else:
            if not stack:
                continue
            kind, line, header = stack.pop()
            if kind == "function":
                length = text.count("\n", 0, i) + 2 - line
                if length > limit:
                    found.append((length, path, line, header[-80:]))
        if not any(kind in ("function", "data") for kind, _, _ in stack):
            header_start = i + 1
    return found


def files_under(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, names in os.walk(path):
                dirs[:] = sorted(d for d in dirs if d != "node_modules")
                for name in sorted(names):
                    if name.endswith(SUFFIXES):
                        yield os.path.join(folder, name)
        else:
            yield path


def main(argv):
    args = argv[1:]
    limit = 150
    if args[:1] == ["--limit"] and len(args) >= 2:
        limit, args = int(args[1]), args[2:]
    if not args:
        print(__doc__.split("\n\n")[-1], file=sys.stderr)
        return 2
    files = list(files_under(args))
    found = []
    for path in files:
        if path.endswith(CPP_SUFFIXES):
            found += long_functions(path, limit)
    for length, path, line, header in found:
        print("%s:%d: %d lines: %s" % (path, line, length, header))
    scripts = [path for path in files if path.endswith(SCRIPT_SUFFIXES)]
    if scripts:
        reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "long_functions.mjs")
        done = subprocess.run(["node", reader, str(limit)] + scripts, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            sys.exit("scripts/long_functions.mjs failed (are ui/'s packages installed?):\n" + done.stderr)
        print(done.stdout, end="")
        found += done.stdout.splitlines()
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
