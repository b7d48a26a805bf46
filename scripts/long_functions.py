#!/usr/bin/env python3
"""The functions whose bodies run past a limit of lines (150 unless told).

A C++ function is one defined at namespace or class level (a GoogleTest
case's TEST body, a constructor past its member initializers' braces, an
operator, a template with default arguments among them) and a lambda outside
any function (bound to a name, handed to a call or held in a table), from the
line of its opening brace to the line of its closing one; the lambdas and
blocks inside it count as its lines.
Comments, string and character literals (raw strings too) are read past, so
a brace inside one counts for nothing. TypeScript and JavaScript files are
read by the page's own TypeScript parser (scripts/long_functions.mjs, with
node, once ui/'s packages are installed), where a test case is a function
like any other and a `describe` callback, or a test that runs subtests,
only holds them. Prints each with
its file, line and length and exits 1 when there is one.

Usage: long_functions.py [--limit N] PATH...  (files, or folders searched
for C++, TypeScript and JavaScript files); long_functions.py --self-test
measures one function of each kind one line past the limit, and the same
kinds at it, in a scratch folder.
"""

import os
import re
import subprocess
import sys
import tempfile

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


# What a header may hold besides its name before the `=` that makes it data:
# a template's parameter list (`template <typename T = int>`) and an
# operator's own symbol (`operator==`).
TEMPLATE_OR_OPERATOR = re.compile(r"template\s*<[^;{}]*?>(?=\s*[\w:~\[])|operator\s*(?:\(\)|\[\]|[^\s\w(]+)")
# The start of a constructor's member initializers (`Foo::Foo() : a_{1}`):
# a brace there right after a name is a member's or base's initializer.
CONSTRUCTOR_INITIALIZERS = re.compile(r"\)\s*(?:noexcept\s*)?:(?!:)")
INITIALIZER_BRACE = re.compile(r"[\w>]$")
# A lambda's introducer up to its body, after what can stand before an
# expression: `= [x](int y) mutable -> int`, `([]`, `, [&]`.
LAMBDA = re.compile(
    r"(?:^|[=(,{}]|\breturn)\s*\[[^\[\]]*\]\s*(?:<[^{};]*>\s*)?(?:\([^{};]*\)\s*)?"
    r"(?:(?:mutable|constexpr|consteval|static|noexcept)\s*)*(?:->\s*[\w:<>,\s*&]+)?$"
)


def kind_of(header, segment, in_parentheses):
    """What the brace after `header` opens outside any function body:
    "function", "scope", "data" or "header" (a brace that is part of a
    header still going on). `segment` is the text since the last brace or
    semicolon, where a lambda's introducer ends."""
    if LAMBDA.search(segment):
        return "function"
    if in_parentheses:
        return "header"
    if CONSTRUCTOR_INITIALIZERS.search(header) and INITIALIZER_BRACE.search(header):
        return "header"
    if SCOPE.search(header) and "(" not in header.split("{")[0].split("=")[0][-1:]:
        return "scope"
    named = TEMPLATE_OR_OPERATOR.sub(" ", header)
    ends_like_function = FUNCTION_END.search(header) or (CONSTRUCTOR_INITIALIZERS.search(header) and header.endswith("}"))
    if ends_like_function and not CONTROL.match(header) and "=" not in named.split("(")[0]:
        return "function"
    return "data"


def long_functions(path, limit):
    with open(path, encoding="utf-8") as source:
        text = blank(source.read())
    found = []
    # (kind, line of its opening brace, what opened it): "scope", "data",
    # "header", "function" or "block" (a brace inside a function).
    stack = []
    header_start = segment_start = 0
    parentheses = 0  # open in a header outside any brace but scopes'
    for i, ch in enumerate(text):
        if ch not in "{}();":
            continue
        top = stack[-1][0] if stack else "scope"
        if ch == "{":
            header = " ".join(text[header_start:i].split())
            segment = " ".join(text[segment_start:i].split())
            if top in ("function", "block"):
                kind = "block"
            elif top in ("data", "header"):
                # In a table or an initializer, only a lambda's body is code.
                kind = "function" if LAMBDA.search(segment) else top
            else:
                kind = kind_of(header, segment, parentheses > 0)
            named = segment if kind == "function" and LAMBDA.search(segment) else header
            stack.append((kind, text.count("\n", 0, i) + 1, named))
            segment_start = i + 1
            if kind == "scope":
                header_start = i + 1
        elif ch == "}":
            if not stack:
                continue
            kind, line, header = stack.pop()
            if kind == "function":
                length = text.count("\n", 0, i) + 2 - line
                if length > limit:
                    found.append((length, path, line, header[-80:]))
            segment_start = i + 1
            outside = not stack or stack[-1][0] == "scope"
            # A header goes on past an initializer's braces and past a
            # lambda handed to a call it makes.
            if outside and kind != "header" and not parentheses:
                header_start = i + 1
        elif top != "scope":
            if ch == ";":
                segment_start = i + 1
        elif ch == "(":
            parentheses += 1
        elif ch == ")":
            parentheses = max(0, parentheses - 1)
        elif not parentheses:
            header_start = segment_start = i + 1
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


def findings(paths, limit):
    """One line a function past the limit: "file:line: N lines: header"."""
    files = list(files_under(paths))
    found = []
    for path in files:
        if path.endswith(CPP_SUFFIXES):
            found += ["%s:%d: %d lines: %s" % (p, line, length, header) for length, p, line, header in long_functions(path, limit)]
    scripts = [path for path in files if path.endswith(SCRIPT_SUFFIXES)]
    if scripts:
        reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "long_functions.mjs")
        done = subprocess.run(["node", reader, str(limit)] + scripts, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            sys.exit("scripts/long_functions.mjs failed (are ui/'s packages installed?):\n" + done.stderr)
        found += done.stdout.splitlines()
    return found


def self_test():
    """Each kind of function one line past the limit, found at its line;
    the same kinds at the limit, and what holds tests, found nowhere."""
    lines = lambda count, indent="  ": "".join("%sx += %d;\n" % (indent, n) for n in range(count))
    # A body of 149 lines between its two brace lines is 151 lines long.
    body, fitting = lines(149), lines(148)
    too_long = {
        "plain.cpp": (1, "int plain(int x) {\n" + body + "}\n"),
        "test_body.cpp": (1, "TEST(Suite, Case) {\n" + body + "}\n"),
        "constructor.cpp": (1, "Foo::Foo() : a_{1}, b_(2), c_{g(3)} {\n" + body + "}\n"),
        "in_class.hpp": (3, "class Foo {\n public:\n  Foo() noexcept : a_{1} {\n" + body + "  }\n  int a_;\n};\n"),
        "operator.cpp": (1, "bool operator==(const A& a, const A& b) {\n" + body + "}\n"),
        "assign.cpp": (2, "namespace n {\nA& A::operator=(A&& other) noexcept {\n" + body + "}\n}  // namespace n\n"),
        "template.cpp": (2, "template <typename T = int>\nT twice(T value, int times = 2) {\n" + body + "}\n"),
        "braced_default.cpp": (1, "void f(std::vector<int> seen = {}, Options o = Options{2}) {\n" + body + "}\n"),
        "lambda.cpp": (1, "const auto handle = [](int x) -> int {\n" + body + "};\n"),
        "lambda_argument.cpp": (1, 'const auto r = make("x", [&](int x) {\n' + body + "});\n"),
        "lambda_in_table.cpp": (2, "const std::map<int, F> table = {\n    {1, [](int x) {\n" + body + "     }},\n};\n"),
        "function.ts": (1, "export function f(): void {\n" + body + "}\n"),
        "case.test.ts": (2, 'describe("s", () => {\n  it("c", () => {\n' + body + "  });\n});\n"),
    }
    fitting_file = "".join([
        "Foo::Foo() : a_{1} {\n" + fitting + "}\n",
        "bool operator==(A a, B b) {\n" + fitting + "}\n",
        "template <typename T = int>\nT f(T v = T{}) {\n" + fitting + "}\n",
        "auto l = [] {\n" + fitting + "};\n",
        "const int kTable[] = {\n" + lines(300, "") + "};\n",
        "namespace big {\n" + "".join("int y%d = %d;\n" % (n, n) for n in range(200)) + "}\n",
    ])
    suite = 'describe("s", () => {\n' + "".join('  it("c%d", () => {\n%s  });\n' % (n, lines(100)) for n in range(3)) + "});\n"
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, (_, text) in too_long.items():
            with open(os.path.join(scratch, name), "w", encoding="utf-8") as out:
                out.write(text)
        for name, text in (("fitting.cpp", fitting_file), ("suite.test.ts", suite)):
            with open(os.path.join(scratch, name), "w", encoding="utf-8") as out:
                out.write(text)
        found = findings([scratch], 150)
        for name, (line, _) in too_long.items():
            want = "%s:%d: 151 lines: " % (os.path.join(scratch, name), line)
            if not any(entry.startswith(want) for entry in found):
                failures.append("not found: %s:%d" % (name, line))
        failures += ["found at the limit: " + entry for entry in found if "/fitting." in entry or "/suite." in entry]
    for failure in failures:
        print("long_functions self-test: " + failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    args = argv[1:]
    if args == ["--self-test"]:
        return self_test()
    limit = 150
    if args[:1] == ["--limit"] and len(args) >= 2:
        limit, args = int(args[1]), args[2:]
    if not args:
        print(__doc__.split("\n\n")[-1], file=sys.stderr)
        return 2
    found = findings(args, limit)
    for entry in found:
        print(entry)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
