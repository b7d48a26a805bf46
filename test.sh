#!/usr/bin/env bash
# Builds and runs every test, with compiler warnings as errors: the Release
# build of the program (build-release/), the static checks (formatting, the
# page's lint, shellcheck, clang-tidy), native unit, command-road and driver tests
# (CTest, against test servers started here on loopback), the unit and driver
# tests again in a clang build with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/build_checked.sh), the page's unit tests, then the end-to-end
# tests of the real window under Xvfb with a private session bus and keyring.
set -euo pipefail
cd "$(dirname "$0")"

# Each stage prints its wall time and the CPU time (user + system) of the
# processes it ran and waited for, so a slow run shows where its time went.
# Servers that detach from the shell are counted in no stage.
children_cpu=""
read_children_cpu() {  # sets children_cpu to the children's "user system" seconds so far
  # `times` runs in this shell, never in a $(...) subshell, which has its own counts.
  local times_file
  times_file=$(mktemp)
  times >"$times_file"
  children_cpu=$(sed -n 2p "$times_file" | awk 'function sec(t, m) { split(t, m, "m"); return m[1] * 60 + m[2] }
    { printf "%.2f %.2f", sec($1), sec($2) }')
  rm -f "$times_file"
}
print_time() {  # name started-at cpu-before cpu-after
  awk -v name="$1" -v t0="$2" -v t1="$EPOCHREALTIME" -v b="$3" -v a="$4" 'BEGIN {
    split(b, before, " "); split(a, after, " ")
    user = after[1] - before[1]; sys = after[2] - before[2]
    printf "== time: %s: wall %.1f s, cpu %.1f s (user %.1f, system %.1f)\n", name, t1 - t0, user + sys, user, sys }'
}
stage() {  # name command...: runs the command as one timed stage, with its exit status
  local name="$1" started cpu_before status=0
  shift
  started=$EPOCHREALTIME
  read_children_cpu
  cpu_before=$children_cpu
  "$@" || status=$?
  read_children_cpu
  print_time "$name" "$started" "$cpu_before" "$children_cpu"
  return "$status"
}
run_started=$EPOCHREALTIME
stage "setup and build" scripts/setup.sh --warnings-as-errors
stage "static checks" scripts/check.sh

# The build a packager makes: Release, at -O3, where the compiler looks
# harder and warns of other things. Only the program is built there, with
# warnings as errors as everywhere in the tests.
release_build() {
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_WARNINGS_AS_ERRORS=ON -DBUILD_TESTING=OFF >/dev/null &&
  cmake --build build-release --target ostrel
}
stage "release build" release_build

state_dir=$(mktemp -d /tmp/ostrel-test-servers.XXXXXX)
# Keyrings and stores of the tests live in a throw-away home, never the user's.
test_home=$(mktemp -d /tmp/ostrel-test-home.XXXXXX)
cleanup() {
  tests/servers.sh stop "$state_dir" >/dev/null 2>&1 || true
  rm -rf "$state_dir" "$test_home"
}
trap cleanup EXIT
stage "test servers" tests/servers.sh start "$state_dir"
# shellcheck disable=SC1091
source "$state_dir/test-servers.env"

# The independent request signer the DynamoDB signing cross-check compares with.
stage "npm ci tests/dynamodb" bash -c 'cd tests/dynamodb && npm ci --no-audit --no-fund >/dev/null'
run_ctest() {  # build-dir [ctest arguments]
  local dir="$1"
  shift
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  HOME="$test_home" XDG_DATA_HOME="$test_home/.local/share" dbus-run-session -- bash -c \
    'tests/keyring.sh && export OSTREL_TEST_KEYRING=1 && cd "$0" && ctest --output-on-failure -j"$(nproc)" "$@"' \
    "$dir" "$@"
}
stage "ctest build" run_ctest build

# The unit and driver tests again in the checked build: a memory error,
# undefined behaviour or a leak of ours fails them there. The unit tests keep
# full stacks for every allocation, which the suppressions of leaks inside
# system libraries need to match; the driver tests use the quick frame-pointer
# stacks, because full ones make every TLS connection set-up (thousands of
# allocations inside the TLS library) outlast the tests' connection limits.
stage "checked build" scripts/build_checked.sh
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 stage "ctest checked unit" run_ctest build-checked -LE drivers
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 stage "ctest checked drivers" run_ctest build-checked -L drivers
stage "vitest" bash -c 'cd ui && flock . npx vitest run'

stage "npm ci tests/e2e" bash -c 'cd tests/e2e && npm ci --no-audit --no-fund >/dev/null'
stage "end-to-end" xvfb-run -a -s "-screen 0 1920x1080x24" \
  env HOME="$test_home" XDG_DATA_HOME="$test_home/.local/share" dbus-run-session -- bash -c 'tests/keyring.sh && cd tests/e2e && npm test'

# The page's benchmarks print their figures into the log, at a smaller size
# than by hand; a figure never fails the run, and neither does a benchmark
# that cannot finish on a loaded machine.
for bench in "editor RUNS=1 LATER_TABS=3 COMPLETIONS=3" "grid ROWS=20000 SCROLL_FRAMES=120"; do
  read -r name settings <<<"$bench"
  echo "== bench/$name ($settings)"
  # shellcheck disable=SC2086 # the settings are several NAME=value words
  stage "bench/$name" env HOME="$test_home" XDG_DATA_HOME="$test_home/.local/share" $settings bench/"$name"/run.sh 2>/dev/null ||
    echo "bench/$name did not finish"
done
read_children_cpu
print_time total "$run_started" "0 0" "$children_cpu"
echo "All tests passed."
