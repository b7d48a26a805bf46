#!/usr/bin/env bash
# Prints how fast the object tree shows a SQLite database of 2,000 tables and
# how long the page's main thread is held while their columns load, measured
# in the real window under Xvfb.
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
bench_page tree.mjs
