#!/usr/bin/env bash
# The harness's resident memory before and after failed operations (see
# faults.mjs). Always starts private PostgreSQL and MariaDB servers, since it
# kills and restarts them.
#   bench/faults/run.sh   (needs build/tests/ostrel_harness; BUILD_DIR=... for another build;
#                          STREAMS=, ROUNDS=, PHASE_MS= change the load)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/common.sh
source "$here/../lib/common.sh"
bench_find_harness
bench_make_work faults
# Each server in its own state directory: crash and revive take one by name.
mkdir -p "$work/pg" "$work/mariadb"
clean_up_faults() {
  "$bench_root/tests/servers.sh" stop "$work/pg" >/dev/null 2>&1 || true
  "$bench_root/tests/servers.sh" stop "$work/mariadb" >/dev/null 2>&1 || true
  bench_clean_up
}
trap clean_up_faults EXIT
for name in pg mariadb; do
  "$bench_root/tests/servers.sh" start "$work/$name" --only "$name" >/dev/null
  # shellcheck disable=SC1090,SC1091
  source "$work/$name/test-servers.env"
done

OSTREL_HARNESS="$harness" OSTREL_SERVERS_SH="$bench_root/tests/servers.sh" OSTREL_FAULT_STATE="$work" \
  node "$here/faults.mjs"
