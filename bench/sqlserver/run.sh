#!/usr/bin/env bash
# A 100-row SQL Server page through the harness against tsql (see page.mjs),
# on the scripted TDS server. Uses the one OSTREL_TEST_SQLSERVER_* names when
# set; otherwise starts a private one with tests/servers.sh and stops it after.
#   bench/sqlserver/run.sh       (needs build/tests/ostrel_harness and tsql)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
export OSTREL_HARNESS="$build_dir/tests/ostrel_harness"
[[ -x "$OSTREL_HARNESS" ]] || { echo "run.sh: $OSTREL_HARNESS not found; build first" >&2; exit 1; }
command -v tsql >/dev/null || { echo "run.sh: tsql not found (install freetds-bin)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-tds.XXXXXX")"
started=""
cleanup() {
  if [[ -n "$started" ]]; then "$root/tests/servers.sh" stop "$work" >/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT
if [[ -z "${OSTREL_TEST_SQLSERVER_PORT:-}" ]]; then
  "$root/tests/servers.sh" start "$work" --only sqlserver
  started=1
  # shellcheck disable=SC1091
  source "$work/test-servers.env"
fi
# The server's certificate comes from the test servers' throw-away CA.
export SSL_CERT_FILE="$OSTREL_TEST_SQLSERVER_CA"
node "$here/page.mjs"
