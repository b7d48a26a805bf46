#!/usr/bin/env bash
# The static checks the tests run first: C++ formatting, the page's lint,
# every script through shellcheck, no compiled Python files in the tree,
# includes and imports one way down the layers (check_layers.py), every
# path the README and docs/ name (check_doc_paths.py), the page's exports
# each taken by another file (check_unused_exports.mjs), no function or test
# body over 150 lines (long_functions.py, after its self-test), then
# clang-tidy over the core (the slowest, so last). clang-tidy needs build/compile_commands.json:
# test.sh runs this after scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t cpp_files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
mapfile -t shell_scripts < <(git ls-files -- '*.sh' .ci/run)

echo "== clang-format"
clang-format --dry-run -Werror "${cpp_files[@]}"

echo "== shellcheck"
shellcheck "${shell_scripts[@]}"

echo "== compiled Python files"
if git ls-files | grep -E '(^|/)__pycache__/|\.py[co]$'; then
  echo "compiled Python files are tracked (above); remove them from the tree" >&2
  exit 1
fi

echo "== one-way includes and imports"
scripts/check_layers.py --self-test
scripts/check_layers.py

echo "== paths the README and docs/ name"
scripts/check_doc_paths.py --self-test
scripts/check_doc_paths.py

echo "== eslint"
(cd ui && flock . npx eslint --max-warnings 0 .)

echo "== exports of the page no other file imports"
scripts/check_unused_exports.mjs

echo "== functions and test bodies over 150 lines"
scripts/long_functions.py --self-test
scripts/long_functions.py src ui/src tests bench

echo "== clang-tidy"
scripts/tidy.sh
