#!/usr/bin/env bash
# Builds and runs every test, with compiler warnings as errors: the build of
# the program and its tests as a packager makes it (Release, build/), the
# static checks (formatting, the page's lint, shellcheck, clang-tidy), native
# unit, command-road and driver tests (CTest, against test servers started
# here on loopback), the unit and driver tests again in a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/build_checked.sh),
# the page's unit tests, then the end-to-end tests of the real window under
# Xvfb, each file with a display, session bus and keyring of its own
# (tests/e2e/run.mjs), and the page's benchmarks.
#
# Every stage prints its wall and CPU time as it ends (scripts/stages.sh).
# Work that does not wait on other work runs side by side as far as the
# cores allow: on fewer than four cores the two lanes of tests below run one
# after the other, and only the checked build runs beside the first, at the
# lowest priority, with the end-to-end files that do not need it.
set -euo pipefail
cd "$(dirname "$0")"
# shellcheck source=scripts/stages.sh
source scripts/stages.sh
run_started=$EPOCHREALTIME

cores=$(nproc)
lanes=1
((cores < 4)) || lanes=2
lane_jobs=$((cores / lanes))
# The builds and clang-tidy use the cores of their lane. CTest runs two
# tests a core: most of them wait on a server, a timer or a child process
# far longer than they compute.
export CMAKE_BUILD_PARALLEL_LEVEL=$lane_jobs OSTREL_JOBS=$lane_jobs
test_jobs=$((lane_jobs * 2))

# Every build goes through the compiler cache. Its directory is ccache's
# own (~/.cache/ccache, or CCACHE_DIR), outside the clone, so it outlives
# the clone; paths below the clone are hashed relative to it, so a fresh
# clone elsewhere on the machine finds the objects of the last one, but for
# the checked build's: clang's precompiled headers name the clone's
# directory, so only a clone in the same place finds those. The checked
# build's debug information then names the directory of the build that
# filled the cache; only a debugger would see it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

state_dir=$(mktemp -d /tmp/ostrel-test-servers.XXXXXX)
# Keyrings and stores of the tests live in throw-away homes, never the user's:
# one a lane, as two keyring daemons must not share their files.
test_home=$(mktemp -d /tmp/ostrel-test-home.XXXXXX)
cleanup() {
  end_beside
  tests/servers.sh stop "$state_dir/a" >/dev/null 2>&1 || true
  tests/servers.sh stop "$state_dir/b" >/dev/null 2>&1 || true
  rm -rf "$state_dir" "$test_home"
}
trap cleanup EXIT
mkdir -p "$test_home/a" "$test_home/b"

stage "packages" scripts/setup.sh --packages-only

# While the program builds: the test servers, a second set for the second
# lane and the second end-to-end job (tests that write to a server never
# share it with a neighbour), and the npm packages of the tests.
start_servers() {  # one set after the other: the first fetches and installs what both run
  stage "test servers (a)" tests/servers.sh start "$state_dir/a" &&
    stage "test servers (b)" tests/servers.sh start "$state_dir/b"
}
beside "$state_dir/servers.log" start_servers
# The independent request signer the DynamoDB signing cross-check compares with.
beside "$state_dir/npm-dynamodb.log" stage "npm ci tests/dynamodb" bash -c 'cd tests/dynamodb && npm ci --no-audit --no-fund >/dev/null'
beside "$state_dir/npm-e2e.log" stage "npm ci tests/e2e" bash -c 'cd tests/e2e && npm ci --no-audit --no-fund >/dev/null'

# The one optimised build: Release at -O3, as a packager builds it, where the
# compiler looks harder and warns of other things, with warnings as errors;
# the tests, the end-to-end suite and the benchmarks run its program.
stage "setup and build" scripts/setup.sh --warnings-as-errors --release
# A packager also configures without the tests; that must stay possible.
packager_configuration() {
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_WARNINGS_AS_ERRORS=ON -DBUILD_TESTING=OFF >/dev/null
}
stage "packager's configuration" packager_configuration
stage "waiting for the servers and npm packages" join_beside
# shellcheck disable=SC1091
source "$state_dir/a/test-servers.env"

run_ctest() {  # servers home build-dir [ctest arguments]
  local servers="$1" home="$2" dir="$3"
  shift 3
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  HOME="$home" XDG_DATA_HOME="$home/.local/share" dbus-run-session -- bash -c \
    'source "$0/test-servers.env" && tests/keyring.sh && export OSTREL_TEST_KEYRING=1 && cd "$1" && shift &&
     ctest --output-on-failure "$@"' "$servers" "$dir" "$@"
}

lane_program() {  # servers home: the static checks and the tests of build/
  stage "static checks" scripts/check.sh
  stage "ctest build" run_ctest "$1" "$2" build -j"$test_jobs"
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  stage "vitest" bash -c 'cd ui && flock . npx vitest run --maxWorkers="$0"' "$lane_jobs"
}

# The unit and driver tests again in the checked build: a memory error,
# undefined behaviour or a leak of ours fails them there. The unit tests keep
# full stacks for every allocation, which the suppressions of leaks inside
# system libraries need to match; the driver tests use the quick frame-pointer
# stacks, because full ones make every TLS connection set-up (thousands of
# allocations inside the TLS library) outlast the tests' connection limits.
checked_build() {  # niceness
  stage "checked build" nice -n "$1" scripts/build_checked.sh -j"$lane_jobs"
}
checked_tests() {  # servers home
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp"
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 \
    stage "ctest checked unit" run_ctest "$1" "$2" build-checked -j"$test_jobs" -LE drivers
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 stage "ctest checked drivers" run_ctest "$1" "$2" build-checked -j"$test_jobs" -L drivers
}

# Each end-to-end file runs with its own display, home, session bus, keyring
# and servers, several files at once: the two sets above, and any more the
# runner starts itself. The stress of the bridge's replies runs the checked
# build of the window; the other files need only the program.
mapfile -t e2e_checked_files < <(grep -l OSTREL_CHECKED_BINARY tests/e2e/*.test.mjs)
mapfile -t e2e_program_files < <(grep -L OSTREL_CHECKED_BINARY tests/e2e/*.test.mjs)
end_to_end() {  # stage-name file...
  local name="$1"
  shift
  stage "$name" env OSTREL_E2E_SERVER_ENVS="$state_dir/b/test-servers.env" \
    OSTREL_CHECKED_BINARY="$PWD/build-checked/ostrel" node tests/e2e/run.mjs "$@"
}

lane_checked() {  # servers home
  checked_build 0 && checked_tests "$1" "$2"
}

if ((lanes == 2)); then
  beside "$state_dir/lane-checked.log" lane_checked "$state_dir/b" "$test_home/b"
  lane_program "$state_dir/a" "$test_home/a"
  stage "waiting for the checked build's tests" join_beside
  end_to_end "end-to-end" "${e2e_checked_files[@]}" "${e2e_program_files[@]}"
else
  # The checked build runs beside the program's lane at the lowest priority:
  # it takes only the processor time the static checks and the tests leave
  # (the tests wait on servers, timers and the window), and none from them.
  # Its own tests, and the end-to-end files that run it, follow once it is
  # built.
  beside "$state_dir/checked-build.log" checked_build 19
  lane_program "$state_dir/a" "$test_home/a"
  end_to_end "end-to-end" "${e2e_program_files[@]}"
  stage "waiting for the checked build" join_beside
  checked_tests "$state_dir/a" "$test_home/a"
  ((${#e2e_checked_files[@]} == 0)) || end_to_end "end-to-end, checked window" "${e2e_checked_files[@]}"
fi

# The page's benchmarks print their figures into the log, at a smaller size
# than by hand; a figure never fails the run, and neither does a benchmark
# that cannot finish on a loaded machine. They run alone, so their figures
# are not those of a machine busy with other stages.
for bench in "editor RUNS=1 LATER_TABS=3 COMPLETIONS=3 KEYS=3" "grid ROWS=20000 SCROLL_FRAMES=120 TURNS=1"; do
  read -r name settings <<<"$bench"
  echo "== bench/$name ($settings)"
  # shellcheck disable=SC2086 # the settings are several NAME=value words
  stage "bench/$name" env HOME="$test_home/a" XDG_DATA_HOME="$test_home/a/.local/share" $settings bench/"$name"/run.sh 2>/dev/null ||
    echo "bench/$name did not finish"
done
read_children_cpu
print_time total "$run_started" "0 0" "$children_cpu"
echo "All tests passed."
