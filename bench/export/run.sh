#!/usr/bin/env bash
# Prints how long exporting a 100,000-row x 10-column result as CSV and as
# JSON takes in the real window under Xvfb, and the web process's memory peak.
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node export.mjs
