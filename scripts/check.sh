#!/usr/bin/env bash
# The static checks the tests run first: C++ formatting, clang-tidy over the
# core, the page's lint, shellcheck over every script, and no compiled Python
# files in the tree. Needs build/compile_commands.json (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t cpp_files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
mapfile -t core_sources < <(git ls-files -- 'src/*.cpp')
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

echo "== eslint"
(cd ui && flock . npx eslint --max-warnings 0 .)

echo "== clang-tidy"
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
if ! printf '%s\n' "${core_sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet >"$tidy_log" 2>&1; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated' "$tidy_log" >&2
  echo "clang-tidy found problems (above)" >&2
  exit 1
fi
