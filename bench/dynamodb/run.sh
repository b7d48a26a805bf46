#!/usr/bin/env bash
# DynamoDB page benchmark against DynamoDB Local (see page.mjs). Uses the
# endpoint named by OSTREL_TEST_DYNAMODB_ENDPOINT when set; otherwise starts
# DynamoDB Local with tests/servers.sh and stops it afterwards.
#   bench/dynamodb/run.sh    (needs build/tests/ostrel_harness; BUILD_DIR=... to use another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
harness="$build_dir/tests/ostrel_harness"
[[ -x "$harness" ]] || { echo "run.sh: $harness not found; build first (cmake --build $build_dir)" >&2; exit 1; }
command -v curl >/dev/null 2>&1 || { echo "run.sh: curl not found" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-dynamodb.XXXXXX")"
started_servers=""
cleanup() {
  if [[ -n "$started_servers" ]]; then "$root/tests/servers.sh" stop "$work" >/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

if [[ -z "${OSTREL_TEST_DYNAMODB_ENDPOINT:-}" ]]; then
  "$root/tests/servers.sh" start "$work" --only dynamodb
  started_servers=1
  # shellcheck disable=SC1091
  source "$work/test-servers.env"
fi

(cd "$root/tests/dynamodb" && npm ci --no-audit --no-fund >/dev/null)
OSTREL_HARNESS="$harness" BENCH_WORK="$work" node "$here/page.mjs"
