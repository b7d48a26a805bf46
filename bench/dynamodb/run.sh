#!/usr/bin/env bash
# DynamoDB page benchmark against DynamoDB Local (see page.mjs), then the
# resident peak of a large page from the scripted stand-in (see peak.mjs).
# Uses the endpoint named by OSTREL_TEST_DYNAMODB_ENDPOINT when set; otherwise
# starts DynamoDB Local with tests/servers.sh and stops it afterwards.
#   bench/dynamodb/run.sh    (needs build/tests/ostrel_harness; BUILD_DIR=... to use another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
command -v curl >/dev/null 2>&1 || { echo "run.sh: curl not found" >&2; exit 1; }
bench_make_work dynamodb
bench_use_servers OSTREL_TEST_DYNAMODB_ENDPOINT --only dynamodb

(cd "$bench_root/tests/dynamodb" && npm ci --no-audit --no-fund >/dev/null)
OSTREL_HARNESS="$harness" BENCH_WORK="$work" node "$here/page.mjs"
OSTREL_HARNESS="$harness" node "$here/peak.mjs"
