#!/usr/bin/env bash
# Prints how fast the ER diagram of a SQLite database of 200 tables and 300
# foreign keys first draws, and the frame times of panning, zooming and
# dragging a card, measured in the real window under Xvfb.
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
bench_page er.mjs
