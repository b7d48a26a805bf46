#!/usr/bin/env bash
# Prints how fast a query tab's editor takes the first keystroke (the first
# tab of a session and later ones) and how fast completion answers on a
# schema of 2,000 tables, and how fast the editors of a 1,000,000-character
# cell take a key, measured in the real window under Xvfb.
set -euo pipefail
# shellcheck source=bench/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
bench_page editor.mjs
bench_page long_text.mjs
