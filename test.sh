#!/usr/bin/env bash
# Builds and runs every test: unit and command-road tests (CTest), then the
# end-to-end tests of the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

(cd build && ctest --output-on-failure -j"$(nproc)")
(cd ui && flock . npx vitest run --passWithNoTests)

(cd tests/e2e && npm ci --no-audit --no-fund >/dev/null)
xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- bash -c 'cd tests/e2e && npm test'
echo "All tests passed."
