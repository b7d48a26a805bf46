# shellcheck shell=bash
# Start-up pieces the benchmark scripts share. Sourced, not run:
#   source "$(dirname "$0")/../lib/common.sh"
# Every figure a script prints stays its own; this only finds the build,
# makes the work directory and brings the test servers up when none are named.

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# A page benchmark's Node script in the real window: a virtual display and a
# private session bus, from the script's own directory.
bench_page() {
  cd "$(dirname "$(realpath "$0")")" || exit
  bench_in_window dbus-run-session -- node "$@"
}

# A command on a virtual display the size the page benchmarks measure at.
bench_in_window() {
  xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
}

# Sets `harness` to the build's ostrel_harness (BUILD_DIR=... for another
# build), or stops with how to get one.
bench_find_harness() {
  local build_dir="${BUILD_DIR:-$bench_root/build}"
  harness="$build_dir/tests/ostrel_harness"
  [[ -x "$harness" ]] || { echo "run.sh: $harness not found; build first (cmake --build $build_dir)" >&2; exit 1; }
}

# Sets `work` to a fresh directory, removed on exit with the test servers
# started in it.
bench_make_work() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-$1.XXXXXX")"
  bench_started_servers=""
  trap bench_clean_up EXIT
}

bench_clean_up() {
  if [[ -n "$bench_started_servers" ]]; then "$bench_root/tests/servers.sh" stop "$work" >/dev/null || true; fi
  rm -rf -- "$work"
}

# Uses the servers the variables named in $1 point at when all are set;
# otherwise starts private ones in `work` (the rest of the arguments go to
# tests/servers.sh start) and reads their environment.
bench_use_servers() {
  local name
  for name in $1; do
    if [[ -z "${!name:-}" ]]; then
      shift
      "$bench_root/tests/servers.sh" start "$work" "$@"
      bench_started_servers=1
      # shellcheck disable=SC1091
      source "$work/test-servers.env"
      return
    fi
  done
}
