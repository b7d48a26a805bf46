#!/usr/bin/env bash
# A page of 100 string keys through the harness's get_rows (a fresh
# connection, SCAN, then GET and TTL per key) against a raw client that sends
# the same SCAN and the same GET/TTL commands pipelined on one connection it
# keeps open. Uses the Redis of tests/servers.sh (started here unless
# OSTREL_TEST_REDIS_* name one). Prints figures and the ratio to the aim
# (at most 10); then the harness's resident peak for console replies
# of four shapes from below the reply budget to past it, beside the budget
# (see peak.mjs). Nothing fails on a number.
#   bench/redis/run.sh   (needs build/tests/ostrel_harness; BUILD_DIR=... for another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
bench_make_work redis
bench_use_servers OSTREL_TEST_REDIS_PORT --only redis

OSTREL_HARNESS="$harness" node "$here/page.mjs"
OSTREL_HARNESS="$harness" node "$here/peak.mjs"
