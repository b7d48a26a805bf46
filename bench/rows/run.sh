#!/usr/bin/env bash
# Row benchmarks against local PostgreSQL and MariaDB (see rows.mjs). Uses the
# servers named by OSTREL_TEST_* when set; otherwise starts private ones with
# tests/servers.sh and stops them afterwards.
#   bench/rows/run.sh            (needs build/tests/ostrel_harness; BUILD_DIR=... to use another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
harness="$build_dir/tests/ostrel_harness"
[[ -x "$harness" ]] || { echo "run.sh: $harness not found; build first (cmake --build $build_dir)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-rows.XXXXXX")"
started_servers=""
cleanup() {
  if [[ -n "$started_servers" ]]; then "$root/tests/servers.sh" stop "$work" >/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

if [[ -z "${OSTREL_TEST_PG_PORT:-}" || -z "${OSTREL_TEST_MARIADB_PORT:-}" ]]; then
  "$root/tests/servers.sh" start "$work"
  started_servers=1
  # shellcheck disable=SC1091
  source "$work/test-servers.env"
fi

g++ -O2 -std=c++20 -o "$work/raw_client" "$here/raw_client.cpp" \
  $(pkg-config --cflags --libs libpq libmariadb)

OSTREL_HARNESS="$harness" OSTREL_RAW_CLIENT="$work/raw_client" node "$here/rows.mjs"
