#!/usr/bin/env bash
# A second build of the core and its tests with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-checked/. test.sh runs the unit and
# driver tests in it too, so memory errors and undefined behaviour fail the
# tests, and the tree is known to build with both compilers.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-checked -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_SANITIZE=ON >/dev/null
cmake --build build-checked
