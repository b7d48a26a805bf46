#!/usr/bin/env bash
# clang-tidy over the core with the checks of .clang-tidy; needs
# build/compile_commands.json (scripts/setup.sh). Fails on any finding.
# OSTREL_JOBS (default: the number of cores) sets how many run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/compile_commands.json ]]; then
  echo "build/compile_commands.json is missing: run scripts/setup.sh first" >&2
  exit 1
fi
mapfile -t core_sources < <(git ls-files -- 'src/*.cpp')
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
if ! printf '%s\n' "${core_sources[@]}" | xargs -P "${OSTREL_JOBS:-$(nproc)}" -n 4 clang-tidy -p build --quiet >"$tidy_log" 2>&1; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated' "$tidy_log" >&2
  echo "clang-tidy found problems (above)" >&2
  exit 1
fi
