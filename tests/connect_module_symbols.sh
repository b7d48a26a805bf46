#!/usr/bin/env bash
# The program loads its drivers' module with every symbol bound at once, so a
# core symbol the module needs and the program does not show would fail the
# first connection of a run rather than the build. Every such symbol must be
# among the program's own exports.
set -euo pipefail
program=$1
module=$2
needed=$(nm -D --undefined-only "$module" | awk '{ print $2 }' | grep '10ostrel_lib' | sort -u || true)
shown=$(nm -D --defined-only "$program" | awk '{ print $3 }' | sort -u)
missing=$(comm -23 <(printf '%s\n' "$needed") <(printf '%s\n' "$shown") | sed '/^$/d')
if [[ -n "$missing" ]]; then
  echo "the drivers' module needs core symbols the program does not export (cmake/core_exports.list):" >&2
  c++filt <<<"$missing" >&2
  exit 1
fi
echo "$(wc -l <<<"$needed") core symbols the module needs, all exported by the program"
