#!/usr/bin/env python3
"""One-way includes and imports, and namespaces that follow folders.

The core's includes under src/ (`#include "..."`, and `#include <...>` of a
header of ours) and the page's imports under ui/src/ must run down the layers
written below, never back up, and no two modules may need each other; a
driver's headers are included only by its own files and the driver factory's;
each C++ file's code lives in its folder's namespace (ostrel_lib, then the
folder's path under src/) or one nested in it. Prints each break with its file
and line and exits 1; `--self-test` runs the checks over a small made-up tree
instead.
The core's includes are read by the compiler's own preprocessor (g++ -E),
so an include through a macro, past a comment or split over lines counts as
the build reads it; the page's imports are read and resolved by the page's
own TypeScript compiler (scripts/page_imports.mjs, run with node once ui/'s
packages are installed) over every file it takes, require() among them, and
an import() or require() of a name computed at run time is refused, as no
check can follow it.
"""

import concurrent.futures
import fnmatch
import json
import os
import re
import subprocess
import sys
import tempfile

# The core's layers, top first. A file may include files of its own layer and
# of any layer below it. A file belongs to the layer of the first pattern that
# matches its path under src/ (`*` also crosses folders), so a file moved into
# a new folder under src/db/ keeps its layer, and one under src/shell/ takes
# the shell's lowest.
#
# The shell calls the dispatcher (dispatch.hpp declares the request, the
# reply and dispatch_command) and the dispatcher never calls the shell, so the
# dispatcher sits below the shell and only the start-up (startup.*, main.cpp)
# above it.
# Inside the shell, its start (shell.*) makes the window and hands it the
# bridge; the bridge serves the page's shell commands from the window and the
# services; the window asks the updater, which runs on the other services; and
# beneath them all, at the shell's top level, what every room reads: the
# configuration, the start-up report, the main-thread hand-over and the shell
# commands' names.
# The registry of open connections holds drivers by their interface and is
# held by the shell and the commands.
CPP_DRIVERS = ["mysql", "postgres", "sqlite", "sqlserver", "mongo", "redis", "dynamodb"]
CPP_LAYERS = [
    ("start-up", ["startup.*", "main.cpp"]),
    ("shell", ["shell/shell.*"]),
    ("shell bridge", ["shell/bridge/*"]),
    ("shell window", ["shell/window/*"]),
    ("shell updater", ["shell/services/updater/*"]),
    ("shell services", ["shell/services/*"]),
    ("shell's common files", ["shell/*"]),
    ("dispatcher", ["dispatch.*"]),
    ("commands", ["commands/*"]),
    ("connection registry", ["state.*"]),
    ("driver factory", ["db/connect.*"]),
    ("drivers", ["db/%s/*" % name for name in CPP_DRIVERS]),
    ("shared driver code", ["db/*"]),
    ("core modules", ["error.*", "json.*", "exact_json.*", "durable_file.*", "runtime.*", "utf8.*", "invariant.*"]),
]

# The page's layers, top first, matched on the path under ui/src/ as above.
# Tests and their helpers sit on top: nothing imports them back.
PAGE_LAYERS = [
    ("tests", ["*.test.ts", "*.test.tsx", "test/*"]),
    ("start-up", ["main.tsx", "App.tsx", "openStoreFiles.ts"]),
    ("views", ["views/*"]),
    ("stores", ["stores/*"]),
    ("lib", ["lib/*"]),
]

CPP_SUFFIXES = (".cpp", ".hpp", ".h")
HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_TSCONFIG = os.path.join(HERE, "..", "ui", "tsconfig.json")

# The preprocessor's marks in its output: `# LINE "FILE" FLAGS`, where flag 1
# enters an included file and flag 2 returns to the includer at LINE.
LINE_MARK = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"((?: \d)*)$', re.M)
# The compiler's preprocessor runs over every file as a unit of its own, so
# each file's own includes show, however they are written, and it enters
# only the files those name: a header they read again, which its guard would
# hide, is never read before. No system header is read either: each is an
# empty stand-in. So a file takes a few hundredths of a second.
PREPROCESSOR = ["g++", "-x", "c++", "-std=c++20", "-nostdinc", "-w", "-fdiagnostics-plain-output",
                "-fmax-include-depth=2", "-I", ".", "-E"]
TOO_DEEP = re.compile(r"#include nested depth \d+ exceeds maximum")
MISSING = re.compile(r"fatal error: (.+): No such file or directory$")
# A header an include names in plain text, for the first set of stand-ins.
NAMED_HEADER = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
JOBS = max(1, min(3, os.cpu_count() or 1))

def layer_of(path, layers):
    for rank, (name, patterns) in enumerate(layers):
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns):
            return rank, name
    return None


def line_at(text, offset):
    return text.count("\n", 0, offset) + 1


def source_files(root, suffixes):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "node_modules")
        for name in sorted(files):
            if name.endswith(suffixes):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def our_header(root, includer, name):
    """A header the build configures counts as its template beside the
    includer or under src/; any other missing header is the system's."""
    for base in (os.path.dirname(includer), ""):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate + ".in")):
            return candidate + ".in"
    return None


def directive_start(lines, line):
    """The first line of the directive that ends at `line` (a backslash at
    a line's end goes on to the next)."""
    while line > 1 and lines[line - 2].endswith("\\"):
        line -= 1
    return line


def add_stand_ins(folder, names):
    for name in names:
        full = os.path.join(folder, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        open(full, "a", encoding="utf-8").close()


def preprocessed(root, files, stand_ins):
    """The preprocessor's output for every file, several runs side by side;
    a header no file of ours is and no stand-in stands for yet (one a macro
    names) gets one, and the runs go again."""
    chunks = [files[i::JOBS] for i in range(JOBS) if files[i::JOBS]]
    run = lambda chunk: subprocess.run(PREPROCESSOR + ["-isystem", stand_ins] + chunk, cwd=root,
                                       capture_output=True, text=True, check=False)
    while True:
        with concurrent.futures.ThreadPoolExecutor(len(chunks)) as pool:
            runs = list(pool.map(run, chunks))
        errors = [line for done in runs for line in done.stderr.splitlines() if "error: " in line and not TOO_DEEP.search(line)]
        missing = {match.group(1) for line in errors for match in [MISSING.search(line)] if match}
        if missing and not all(os.path.exists(os.path.join(stand_ins, name)) for name in missing):
            add_stand_ins(stand_ins, missing)
            continue
        if errors:
            sys.exit("the preprocessor failed on %s:\n%s" % (root, "\n".join(errors)))
        return "".join(done.stdout for done in runs)


def cpp_edges(root):
    """(file, line, included file) for every include of one of ours, as the
    compiler's preprocessor reads it: through macros, comments and lines
    split by a backslash."""
    files = source_files(root, CPP_SUFFIXES)
    texts = {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            texts[path] = source.read()
    edges = []
    with tempfile.TemporaryDirectory() as stand_ins:
        named = {name for text in texts.values() for name in NAMED_HEADER.findall(text)}
        add_stand_ins(stand_ins, sorted(name for name in named if not os.path.exists(os.path.join(root, name))))
        main, lines, inside = None, [], []  # the unit's file, its lines, the files open in it
        for mark in LINE_MARK.finditer(preprocessed(root, files, stand_ins)):
            line, name, flags = int(mark.group(1)), mark.group(2).encode().decode("unicode_escape"), mark.group(3).split()
            if not flags and not inside and name in texts:
                main, lines = name, texts[name].split("\n")
            elif "1" in flags:
                inside.append(name)
            elif "2" in flags and inside:
                entered = inside.pop()
                if inside or name != main:
                    continue
                # Back in the unit's own file, on the line after the
                # directive that included `entered`.
                if entered.startswith(stand_ins + os.sep):
                    target = our_header(root, main, os.path.relpath(entered, stand_ins))
                else:
                    target = os.path.normpath(entered).replace(os.sep, "/")
                if target and target != main:
                    edges.append((main, directive_start(lines, line - 1), target))
    return edges


def page_imports(root):
    """What the page's compiler makes of the files under `root`: the files
    it takes, (file, line, imported file, whether it is loaded lazily) for
    each import of a file there, and (file, line, call) for each import() or
    require() of a computed name."""
    reader = os.path.join(HERE, "page_imports.mjs")
    done = subprocess.run(["node", reader, PAGE_TSCONFIG, root], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit("scripts/page_imports.mjs failed (are ui/'s packages installed?):\n" + done.stderr)
    found = json.loads(done.stdout)
    return found["files"], [tuple(edge) for edge in found["edges"]], [tuple(call) for call in found["computed"]]


def cpp_module(path, layer):
    """A folder is one module; a loose file at the top of src/, src/db/ or
    src/shell/ is its own, by stem and layer (a header and source of one stem
    in two layers are two modules)."""
    folder = os.path.dirname(path)
    if folder in ("", "db", "shell"):
        stem = os.path.basename(path).split(".", 1)[0]
        return "%s (%s)" % (os.path.join(folder, stem), layer)
    return folder + "/"


def is_page_test(path):
    return fnmatch.fnmatchcase(path, "*.test.ts") or fnmatch.fnmatchcase(path, "*.test.tsx")


def page_module(path):
    """Each folder under views/ is one module (one area of the page), and so
    is each room of lib/ (one concern); any other file is its own."""
    parts = path.split("/")
    if len(parts) > 2 and parts[0] in ("views", "lib"):
        return "%s/%s/" % (parts[0], parts[1])
    return path


def cpp_driver(path):
    parts = path.split("/")
    if len(parts) > 2 and parts[0] == "db" and parts[1] in CPP_DRIVERS:
        return parts[1]
    return None


def circles(edges, module):
    """Each circle between modules, as the edges (file, line, target) that
    close it: one strongly connected component at a time, Tarjan's way."""
    graph = {}
    witness = {}
    for path, line, target in edges:
        a, b = module(path), module(target)
        if a == b:
            continue
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
        witness.setdefault((a, b), (path, line, target))
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(start):
        # Iterative, so a long chain never meets Python's recursion limit.
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = len(index)
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    result = []
    for component in found:
        members = set(component)
        result.append(
            (component, [witness[(a, b)] for a in component for b in sorted(graph[a]) if b in members])
        )
    return result


def check_layers(files, edges, layers, where, problems):
    for path in files:
        if layer_of(path, layers) is None:
            problems.append("%s/%s: in no layer; give it one at the top of scripts/check_layers.py" % (where, path))
    for path, line, target in edges:
        own, theirs = layer_of(path, layers), layer_of(target, layers)
        if own is None or theirs is None or theirs[0] >= own[0]:
            continue
        problems.append("%s/%s:%d: back up from layer '%s' to layer '%s': %s" % (where, path, line, own[1], theirs[1], target))


def check_circles(edges, module, where, problems):
    for component, closing in circles(edges, module):
        lines = ["%s: a circle between %s" % (where, ", ".join(component))]
        lines += ["  %s/%s:%d: %s" % (where, path, line, target) for path, line, target in closing]
        problems.append("\n".join(lines))


# A namespace the file opens at the top level (`namespace ostrel_lib::...`).
OPENED_NAMESPACE = re.compile(r"^namespace (ostrel_lib(?:::\w+)*) \{", re.M)
FORWARD_DECLARATIONS_ONLY = re.compile(r"\s*(?:(?:class|struct) \w+;\s*)*")


def check_namespaces(root, problems):
    """Each file's code lives in its folder's namespace or one nested in it;
    a block that only declares another namespace's classes ahead is no code."""
    for path in source_files(root, CPP_SUFFIXES):
        folder = os.path.dirname(path)
        own = "::".join(["ostrel_lib"] + (folder.split("/") if folder else []))
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        for opened in OPENED_NAMESPACE.finditer(text):
            name = opened.group(1)
            if name == own or name.startswith(own + "::"):
                continue
            if FORWARD_DECLARATIONS_ONLY.fullmatch(text, opened.end(), text.find("}", opened.end())):
                continue
            problems.append("%s/%s:%d: namespace %s is not its folder's, %s"
                            % (root, path, line_at(text, opened.start()), name, own))


def check_drivers(edges, where, problems):
    """No driver includes another, and above the drivers only the factory
    includes one: the commands and the shell hold a driver by its interface.
    (A file below the drivers that includes one runs back up, reported as
    such.)"""
    factory = [rank for rank, (name, _) in enumerate(CPP_LAYERS) if name == "driver factory"][0]
    for path, line, target in edges:
        own, theirs = cpp_driver(path), cpp_driver(target)
        if own and theirs and own != theirs:
            problems.append("%s/%s:%d: the %s driver includes %s of the %s driver" % (where, path, line, own, target, theirs))
        layer = layer_of(path, CPP_LAYERS)
        if theirs and not own and layer and layer[0] < factory:
            problems.append("%s/%s:%d: only the driver factory includes a driver's header: %s" % (where, path, line, target))


def check_cpp(root, problems):
    check_namespaces(root, problems)
    edges = cpp_edges(root)
    check_layers(source_files(root, CPP_SUFFIXES), edges, CPP_LAYERS, root, problems)
    check_drivers(edges, root, problems)

    def module(path):
        found = layer_of(path, CPP_LAYERS)
        return cpp_module(path, found[1] if found else "?")

    check_circles(edges, module, root, problems)
    # Headers of one module that include each other (a circle across modules
    # is reported above).
    inside = [edge for edge in edges if module(edge[0]) == module(edge[2])]
    check_circles(inside, lambda path: path, root, problems)


def check_page(root, problems):
    files, edges, computed = page_imports(root)
    for path, line, call in computed:
        problems.append("%s/%s:%d: %s of a name computed at run time: %s; name the module in a string"
                        % (root, path, line, call.split("(", 1)[0] + "()", call))
    check_layers(files, [edge[:3] for edge in edges], PAGE_LAYERS, root, problems)
    # A module loaded with import() is fetched once the page runs, which is
    # how the deferred views keep the views the first frame does not show out
    # of the first chunk, so it closes no circle; nor does a test, which
    # nothing imports.
    edges = [edge[:3] for edge in edges if not edge[3] and not is_page_test(edge[0])]
    check_circles(edges, page_module, root, problems)
    inside = [edge for edge in edges if page_module(edge[0]) == page_module(edge[2])]
    check_circles(inside, lambda path: path, root, problems)


def self_test():
    """A tree with one break of each kind, and the same tree put right."""

    def write(root, files):
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)

    bad_cpp = {
        "json.hpp": '#include "db/text.hpp"\n',
        "db/text.hpp": "\n",
        "durable_file.cpp": '#include "db/text/text.hpp"\n',
        "db/text/text.hpp": "\n",
        "db/types/a.hpp": '#include "db/results/b.hpp"\n',
        "db/results/b.hpp": '#include "db/types/a.hpp"\n',
        "db/mysql/driver.hpp": '#include "db/types/a.hpp"\n#include "db/sqlite/driver.hpp"\n',
        "db/sqlite/driver.hpp": '#include "../types/a.hpp"\n',
        "shell/bridge/bridge.cpp": '#include "dispatch.hpp"\n#include "commands/args.hpp"\n',
        "commands/args.hpp": '#include "shell/bridge/bridge.cpp"\n',
        "shell/window/main_window.hpp": "\n",
        "shell/window/webview.cpp": '#include "shell/services/process.hpp"\n',
        "shell/services/process.hpp": '#include "shell/window/main_window.hpp"\n',
        "shell/bridge/grants.hpp": "\n",
        "shell/services/dialogs.cpp": '#include "shell/bridge/grants.hpp"\n',
        "dispatch.hpp": "\n",
        "db/types/c.hpp": "namespace ostrel_lib::db::results {\nint c;\n}\n",
        "db/pool/pool.hpp": "#include <vector>\n#include <shell/shell.hpp>\n",
        "shell/shell.hpp": "\n",
        "commands/schema.cpp": '#include "db/mysql/driver.hpp"\n',
        "shell/services/secrets.cpp": '#include "db/sqlite/driver.hpp"\n',
        "db/connect.hpp": "\n",
        "db/connect.cpp": '#include "db/mysql/driver.hpp"\n#include "db/sqlite/driver.hpp"\n',
        # Includes as only the preprocessor reads them: through a macro a
        # header defines, past a comment, and split over two lines.
        "db/macro/up.hpp": '#pragma once\n#define UP "shell/shell.hpp"\n',
        "db/macro/macro.cpp": '#include "db/macro/up.hpp"\n#include UP\n',
        "db/comment/comment.hpp": '#include /* the shell */ "shell/shell.hpp"\n',
        "db/split/split.hpp": '#include <vector>\n#include \\\n  "shell/shell.hpp"\n',
    }
    bad_page = {
        "lib/a.ts": 'import type { B } from "./b";\nexport type A = B;\n',
        "lib/b.ts": 'import {\n  type A,\n} from "./a";\nexport type B = A;\n',
        "lib/c.ts": '// import { x } from "../views/v";\nimport { s } from "../stores/s";\nexport const c = s;\n',
        "stores/s.ts": 'import { v } from "../views/v";\nexport const s = v;\n',
        "views/v.tsx": 'import { c } from "../lib/c";\nexport const v = c;\nexport const w = () => import("./w");\n',
        "views/w.ts": 'import { v } from "./v";\nexport const w = v;\n',
        "lib/d.ts": 'import { s } from "../stores/s.js";\nexport const d = s;\n',
        "lib/rows/e.ts": 'import { f } from "../json/f";\nexport const e = f;\n',
        "lib/json/f.ts": "export const f = 1;\n",
        "lib/json/g.ts": 'import { e } from "../rows/e";\nexport const g = e;\n',
        # The page's resolution reads "./x.jsx" as x.tsx.
        "lib/h.ts": 'import "../views/frame/TitleBar.jsx";\n',
        "views/frame/TitleBar.tsx": "export const TitleBar = 1;\n",
        # A name built at run time may name any module.
        "lib/k.ts": 'const room = "frame";\nexport const k = () => import(`../views/${room}/TitleBar`);\n',
        # What the bundler follows too: a require(), a module of its own
        # kind (.mts) that imports, and one imported by its ".mjs" name.
        "lib/r.ts": 'const bar = require("../views/frame/TitleBar");\nexport const r = bar;\n',
        "lib/q.ts": 'const name = "./c";\nexport const q = require(name);\n',
        "lib/m.mts": 'import { s } from "../stores/s";\nexport const m = s;\n',
        "lib/via.ts": 'import { x } from "../views/deferred/x.mjs";\nexport const via = x;\n',
        "views/deferred/x.mts": "export const x = 1;\n",
    }
    expected = [
        "json.hpp:1: back up from layer 'core modules' to layer 'shared driver code': db/text.hpp",
        "durable_file.cpp:1: back up from layer 'core modules' to layer 'shared driver code': db/text/text.hpp",
        "db/mysql/driver.hpp:2: the mysql driver includes db/sqlite/driver.hpp",
        "db/pool/pool.hpp:2: back up from layer 'shared driver code' to layer 'shell': shell/shell.hpp",
        "commands/schema.cpp:1: only the driver factory includes a driver's header: db/mysql/driver.hpp",
        "shell/services/secrets.cpp:1: only the driver factory includes a driver's header: db/sqlite/driver.hpp",
        "commands/args.hpp:1: back up from layer 'commands' to layer 'shell bridge': shell/bridge/bridge.cpp",
        "shell/services/process.hpp:1: back up from layer 'shell services' to layer 'shell window': shell/window/main_window.hpp",
        "shell/services/dialogs.cpp:1: back up from layer 'shell services' to layer 'shell bridge': shell/bridge/grants.hpp",
        "a circle between shell/services/, shell/window/",
        "a circle between commands/, shell/bridge/",
        "a circle between db/results/, db/types/",
        "lib/c.ts:2: back up from layer 'lib' to layer 'stores': stores/s.ts",
        "stores/s.ts:1: back up from layer 'stores' to layer 'views': views/v.tsx",
        "lib/d.ts:1: back up from layer 'lib' to layer 'stores': stores/s.ts",
        "db/types/c.hpp:1: namespace ostrel_lib::db::results is not its folder's, ostrel_lib::db::types",
        "a circle between lib/a.ts, lib/b.ts",
        "a circle between lib/c.ts, stores/s.ts, views/v.tsx",
        "a circle between lib/json/, lib/rows/",
        "lib/h.ts:1: back up from layer 'lib' to layer 'views': views/frame/TitleBar.tsx",
        "lib/k.ts:2: import() of a name computed at run time: import(`../views/${room}/TitleBar`)",
        "db/macro/macro.cpp:2: back up from layer 'shared driver code' to layer 'shell': shell/shell.hpp",
        "db/comment/comment.hpp:1: back up from layer 'shared driver code' to layer 'shell': shell/shell.hpp",
        "db/split/split.hpp:2: back up from layer 'shared driver code' to layer 'shell': shell/shell.hpp",
        "lib/r.ts:1: back up from layer 'lib' to layer 'views': views/frame/TitleBar.tsx",
        "lib/q.ts:2: require() of a name computed at run time: require(name)",
        "lib/m.mts:1: back up from layer 'lib' to layer 'stores': stores/s.ts",
        "lib/via.ts:1: back up from layer 'lib' to layer 'views': views/deferred/x.mts",
    ]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        cpp, page = os.path.join(scratch, "src"), os.path.join(scratch, "ui")
        write(cpp, bad_cpp)
        write(page, bad_page)
        problems = []
        check_cpp(cpp, problems)
        check_page(page, problems)
        text = "\n".join(problems)
        failures += ["not found: " + want for want in expected if want not in text]
        if len(problems) != len(expected):
            failures.append("%d problems, %d expected:\n%s" % (len(problems), len(expected), text))

        good_cpp = dict(bad_cpp, **{
            "json.hpp": "\n",
            "durable_file.cpp": '#include "utf8.hpp"\n',
            "db/text/text.hpp": '#include "utf8.hpp"\n',
            "utf8.hpp": "\n",
            "db/results/b.hpp": "\n",
            "db/mysql/driver.hpp": '#include "db/types/a.hpp"\n',
            "commands/args.hpp": "\n",
            "shell/services/process.hpp": '#include "shell/main_thread.hpp"\n',
            "shell/services/dialogs.cpp": '#include "shell/grants.hpp"\n',
            "shell/shell.cpp": '#include "shell/window/main_window.hpp"\n#include "shell/main_thread.hpp"\n',
            "shell/window/main_window.hpp": '#include "shell/services/process.hpp"\n',
            "shell/main_thread.hpp": "\n",
            "shell/grants.hpp": "\n",
            "db/types/c.hpp": "namespace ostrel_lib::db {\nclass Driver;\n}\nnamespace ostrel_lib::db::types::c {\nint c;\n}\n",
            "db/pool/pool.hpp": "#include <vector>\n#include <db/types/a.hpp>\n",
            "commands/schema.cpp": '#include "db/connect.hpp"\n',
            "shell/services/secrets.cpp": '#include "db/connect.hpp"\n',
            "db/macro/up.hpp": '#pragma once\n#define DOWN "db/types/a.hpp"\n',
            "db/macro/macro.cpp": '#include "db/macro/up.hpp"\n#include DOWN\n',
            "db/comment/comment.hpp": '#include /* the types */ "db/types/a.hpp"\n',
            "db/split/split.hpp": '#include <vector>\n#include \\\n  "utf8.hpp"\n',
        })
        good_page = dict(bad_page, **{
            "lib/b.ts": "export type B = number;\n",
            "lib/c.ts": "export const c = 1;\n",
            "stores/s.ts": 'import { c } from "../lib/c";\nexport const s = c;\n',
            "lib/d.ts": 'import { c } from "./c.js";\nexport const d = c;\n',
            "lib/json/g.ts": 'import { f } from "./f";\nexport const g = f;\n',
            "lib/h.ts": 'import "./c.js";\n',
            "lib/k.ts": 'export const k = () => import("./c");\n',
            "lib/r.ts": 'const c = require("./c");\nexport const r = c;\n',
            "lib/q.ts": "export const q = 1;\n",
            "lib/m.mts": 'import { c } from "./c";\nexport const m = c;\n',
            "lib/via.ts": 'import { m } from "./m.mjs";\nexport const via = m;\n',
        })
        cpp, page = os.path.join(scratch, "src2"), os.path.join(scratch, "ui2")
        write(cpp, good_cpp)
        write(page, good_page)
        problems = []
        check_cpp(cpp, problems)
        check_page(page, problems)
        failures += ["found in a sound tree: " + problem for problem in problems]
    for failure in failures:
        print("check_layers self-test: " + failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if argv[1:]:
        print("usage: %s [--self-test]" % argv[0], file=sys.stderr)
        return 2
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    problems = []
    check_cpp("src", problems)
    check_page("ui/src", problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("includes or imports run back up the layers, a driver's header is included past the factory,"
              " or a namespace leaves its folder (scripts/check_layers.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
