#!/usr/bin/env bash
# Row benchmarks against local PostgreSQL and MariaDB (see rows.mjs). Uses the
# servers named by OSTREL_TEST_* when set; otherwise starts private ones with
# tests/servers.sh and stops them afterwards.
#   bench/rows/run.sh            (needs build/tests/ostrel_harness; BUILD_DIR=... to use another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
bench_make_work rows
bench_use_servers "OSTREL_TEST_PG_PORT OSTREL_TEST_MARIADB_PORT"

# shellcheck disable=SC2046 # pkg-config's flags are meant to split into words
g++ -O2 -std=c++20 -o "$work/raw_client" "$here/raw_client.cpp" \
  $(pkg-config --cflags --libs libpq libmariadb)

rows_driver="$(dirname "$harness")/../bench/ostrel_rows_driver"
[[ -x "$rows_driver" ]] || { echo "run.sh: $rows_driver not found; build first" >&2; exit 1; }
OSTREL_HARNESS="$harness" OSTREL_RAW_CLIENT="$work/raw_client" OSTREL_ROWS_DRIVER="$rows_driver" node "$here/rows.mjs"
