#!/usr/bin/env python3
"""Runs clang-tidy on the given sources with build/compile_commands.json,
several at once, and remembers each file it found clean.

A file is clean for the same clang-tidy, the same .clang-tidy, the same
compile command and the same source after the preprocessor (the file and
everything it includes, as clang sees them); a later run skips it then.
Findings are never remembered: a file with findings is checked again.
The record lives outside the clone, beside the compiler cache's, so a fresh
clone on the same machine finds it.

    scripts/tidy_files.py <jobs> <source>...
Exit status 1 and the findings on stderr when there are any.
"""
import hashlib
import json
import re
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
SUMMARY = re.compile(r"^[0-9]+ warnings? (and [0-9]+ errors? )?generated")
RECORD = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "ostrel" / "clang-tidy-clean"


def compile_commands():
    entries = json.loads((BUILD / "compile_commands.json").read_text())
    return {str(Path(entry["directory"], entry["file"]).resolve()): entry for entry in entries}


def arguments_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def relative(text):
    """The text with this clone's path taken out, so another clone agrees."""
    return text.replace(str(ROOT), "<root>")


def preprocessed(entry):
    # The compile command with clang as the compiler and its output dropped:
    # what clang-tidy parses.
    arguments = arguments_of(entry)[1:]
    kept, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
        elif argument == "-o":
            skip = True
        elif argument != "-c":
            kept.append(argument)
    result = subprocess.run(["clang++", *kept, "-E", "-P", "-Wno-unknown-warning-option", "-o", "-"],
                            cwd=entry["directory"], capture_output=True)
    return result.stdout if result.returncode == 0 else None


def key_of(entry, common):
    source = preprocessed(entry)
    if source is None:
        return None
    digest = hashlib.sha256(common)
    digest.update(relative(" ".join(arguments_of(entry))).encode())
    digest.update(source)
    return digest.hexdigest()


def check(path, entries, common):
    entry = entries.get(str(Path(path).resolve()))
    key = key_of(entry, common) if entry else None
    if key and (RECORD / key).exists():
        return path, True, ""
    # The Release build's commands carry a warning option only GCC knows.
    result = subprocess.run(["clang-tidy", "-p", str(BUILD), "--quiet", "--extra-arg=-Wno-unknown-warning-option", path],
                            cwd=ROOT, capture_output=True, text=True)
    if result.returncode == 0 and key:
        RECORD.mkdir(parents=True, exist_ok=True)
        (RECORD / key).touch()
    findings = "\n".join(line for line in (result.stdout + result.stderr).splitlines() if not SUMMARY.match(line))
    return path, result.returncode == 0, findings


def main():
    jobs, sources = int(sys.argv[1]), sys.argv[2:]
    entries = compile_commands()
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    configs = subprocess.run(["git", "ls-files", "--", "*.clang-tidy"], cwd=ROOT, capture_output=True, text=True).stdout
    common = (version + "".join((ROOT / name).read_text() for name in configs.split())).encode()
    failed = False
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, clean, findings in pool.map(lambda path: check(path, entries, common), sources):
            if not clean:
                failed = True
                print(findings, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
