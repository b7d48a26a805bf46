#!/usr/bin/env bash
# Prints how fast a query tab's editor takes the first keystroke (the first
# tab of a session and later ones) and how fast completion answers on a
# schema of 2,000 tables, measured in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node editor.mjs
