# Timed stages for test.sh (sourced, not run). Each stage prints its wall
# time and the CPU time (user + system) of the processes it ran and waited
# for, so a slow run shows where its time went; the CPU time is what a loaded
# machine disturbs least. Servers that detach from the shell are counted in
# no stage.
# shellcheck shell=bash

children_cpu=""
read_children_cpu() {  # sets children_cpu to the waited-for children's "user system" seconds
  # `times` runs in this shell, never in a $(...) subshell, which has counts of its own.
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

# Runs the command as one timed stage and returns its exit status. A shell
# function given here runs with `set -e` suspended (it is the left side of
# ||), so it must stop at its own first failure (&&).
stage() {  # name command...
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

# Work side by side: `beside log command...` starts the command in the
# background with its output in the log and records its PID in
# beside_pids; `join_beside` waits for all of them, prints each log whole
# (so parallel output never interleaves) and fails if any of them failed.
beside_pids=()
beside_logs=()
beside() {  # log command...
  local log="$1"
  shift
  "$@" >"$log" 2>&1 &
  beside_pids+=("$!")
  beside_logs+=("$log")
}
join_beside() {
  local i failed=0
  for i in "${!beside_pids[@]}"; do
    wait "${beside_pids[$i]}" || failed=1
    cat "${beside_logs[$i]}"
  done
  beside_pids=()
  beside_logs=()
  return "$failed"
}
# For an EXIT trap: ends what `beside` started and still runs, and all
# that it started in turn, by PID.
end_beside() {
  local pid
  for pid in "${beside_pids[@]}"; do
    end_tree "$pid"
  done
}
end_tree() {  # pid
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    end_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}
