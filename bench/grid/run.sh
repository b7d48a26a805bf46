#!/usr/bin/env bash
# Prints how fast the results grid shows a 100,000-row x 10-column query
# result, its frame times while scrolling to the end and the web process's
# memory, measured in the real window under Xvfb.
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
bench_page grid.mjs
