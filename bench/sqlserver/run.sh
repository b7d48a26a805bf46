#!/usr/bin/env bash
# A 100-row SQL Server page through the harness against tsql (see page.mjs),
# on the scripted TDS server. Uses the one OSTREL_TEST_SQLSERVER_* names when
# set; otherwise starts a private one with tests/servers.sh and stops it after.
#   bench/sqlserver/run.sh       (needs build/tests/ostrel_harness and tsql)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
export OSTREL_HARNESS="$harness"
command -v tsql >/dev/null || { echo "run.sh: tsql not found (install freetds-bin)" >&2; exit 1; }
bench_make_work tds
bench_use_servers OSTREL_TEST_SQLSERVER_PORT --only sqlserver
# The server's certificate comes from the test servers' throw-away CA.
export SSL_CERT_FILE="$OSTREL_TEST_SQLSERVER_CA"
node "$here/page.mjs"
