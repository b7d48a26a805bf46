#!/usr/bin/env bash
# Prints how long exporting a 100,000-row x 10-column result as CSV and as
# JSON takes in the real window under Xvfb, and the web process's memory peak.
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
bench_page export.mjs
