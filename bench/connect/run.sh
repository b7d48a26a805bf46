#!/usr/bin/env bash
# Prints the time from a click on a saved connection to its tree, for the
# first connection after start and a later one, measured in the real window
# under Xvfb, on a private session bus with a throw-away keyring.
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
cd "$(dirname "$0")"
bench_in_window dbus-run-session -- bash -c '../../tests/keyring.sh && node connect.mjs'
