#!/usr/bin/env bash
# Prints how fast the results grid shows a 100,000-row x 10-column query
# result, its frame times while scrolling to the end and the web process's
# memory, measured in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node grid.mjs
