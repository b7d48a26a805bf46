#!/usr/bin/env bash
# A 100-document page of a MongoDB collection through the harness's get_rows
# against the same find from pymongo, both on the stand-in of tests/servers.sh
# (started here unless OSTREL_TEST_MONGO_* name one). Prints figures and the
# ratio to the aim; nothing fails on a number.
#   bench/mongo/run.sh   (needs build/tests/ostrel_harness; BUILD_DIR=... for another build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
harness="$build_dir/tests/ostrel_harness"
[[ -x "$harness" ]] || { echo "run.sh: $harness not found; build first (cmake --build $build_dir)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-mongo.XXXXXX")"
started_servers=""
cleanup() {
  if [[ -n "$started_servers" ]]; then "$root/tests/servers.sh" stop "$work" >/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

if [[ -z "${OSTREL_TEST_MONGO_PORT:-}" ]]; then
  "$root/tests/servers.sh" start "$work" --only mongo
  started_servers=1
  # shellcheck disable=SC1091
  source "$work/test-servers.env"
fi

OSTREL_HARNESS="$harness" node "$here/page.mjs"
