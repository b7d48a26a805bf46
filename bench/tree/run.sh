#!/usr/bin/env bash
# Prints how fast the object tree shows a SQLite database of 2,000 tables and
# how long the page's main thread is held while their columns load, measured
# in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tree.mjs
