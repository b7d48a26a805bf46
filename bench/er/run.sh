#!/usr/bin/env bash
# Prints how fast the ER diagram of a SQLite database of 200 tables and 300
# foreign keys first draws, and the frame times of panning, zooming and
# dragging a card, measured in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node er.mjs
