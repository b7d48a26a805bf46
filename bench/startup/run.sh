#!/usr/bin/env bash
# Prints start-up time and idle memory of the built program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node startup.mjs
