#!/usr/bin/env bash
# clang-tidy over the core with the checks of .clang-tidy; needs
# build/compile_commands.json (scripts/setup.sh). Fails on any finding.
# OSTREL_JOBS (default: the number of cores) sets how many run at once; a
# file found clean before, with the same inputs, is not checked again.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/compile_commands.json ]]; then
  echo "build/compile_commands.json is missing: run scripts/setup.sh first" >&2
  exit 1
fi
mapfile -t core_sources < <(git ls-files -- 'src/*.cpp')
# Files found clean before with the same inputs are skipped (tidy_files.py).
if ! scripts/tidy_files.py "${OSTREL_JOBS:-$(nproc)}" "${core_sources[@]}"; then
  echo "clang-tidy found problems (above)" >&2
  exit 1
fi
