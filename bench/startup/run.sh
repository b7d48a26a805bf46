#!/usr/bin/env bash
# Prints start-up times and idle memory of the built program, and of the bare
# window and web view it is compared with (build/bench/ostrel_startup_probe),
# under Xvfb, on a private session bus with a throw-away keyring (saved
# connections keep their passwords there).
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
cd "$(dirname "$0")"
home=$(mktemp -d /tmp/ostrel-bench-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
bench_in_window env HOME="$home" XDG_DATA_HOME="$home/.local/share" OSTREL_BENCH_TMP="$home" \
  dbus-run-session -- bash -c '../../tests/keyring.sh && node startup.mjs'
