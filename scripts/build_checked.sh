#!/usr/bin/env bash
# A second build of the core and its tests with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-checked/: only the unit and driver
# test programs and the harness, which test.sh runs there, so memory errors
# and undefined behaviour fail the tests and the tree is known to build with
# both compilers, and the window program, which the end-to-end stress of the
# bridge's replies runs. -O1 keeps the build short and the stacks readable.
# OSTREL_CHECKED turns on the core's stated invariants (src/invariant.hpp).
# Arguments go to the build (e.g. -j2). The compilers run through ccache
# when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher_options=()
if command -v ccache >/dev/null 2>&1; then
  launcher_options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B build-checked -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher_options[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG -DOSTREL_CHECKED" \
  -DOSTREL_SANITIZE=ON -DOSTREL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-checked --target ostrel_tests ostrel_driver_tests ostrel_harness ostrel "$@"
