#!/usr/bin/env bash
# A 100-document page of a MongoDB collection through the harness's get_rows
# against the same find from pymongo, both on the stand-in of tests/servers.sh
# (started here unless OSTREL_TEST_MONGO_* name one). Prints figures and the
# ratio to the aim; nothing fails on a number.
#   bench/mongo/run.sh   (needs build/tests/ostrel_harness; BUILD_DIR=... for another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
bench_make_work mongo
bench_use_servers OSTREL_TEST_MONGO_PORT --only mongo

OSTREL_HARNESS="$harness" node "$here/page.mjs"
