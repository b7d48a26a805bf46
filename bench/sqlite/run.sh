#!/usr/bin/env bash
# A SQLite script of BEGIN, N short UPDATEs and COMMIT through the harness's
# execute_query (the query editor's road) against the sqlite3 shell running
# the same script on a copy of the same file, for 10,000, 100,000 and
# 1,000,000 statements. Prints figures and the ratio to the aim (at most
# 1.5); nothing fails on a number.
#   bench/sqlite/run.sh   (needs build/tests/ostrel_harness; BUILD_DIR=... for another build;
#                          STATEMENTS=10000,100000 changes the sizes)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
bench_make_work sqlite

OSTREL_HARNESS="$harness" BENCH_WORK="$work" node "$here/script.mjs"
