#!/usr/bin/env bash
# The scripted server's replies as redis-cli (an independent client) reads
# them: the stand-in speaks the protocol the way the tests assume.
set -euo pipefail
port="${OSTREL_TEST_RESP_SCRIPT_PORT:?start the test servers and source their environment}"
fail=0
check() {  # expected command...
  local expected="$1" got
  shift
  got="$(timeout 10 redis-cli -3 -p "$port" "$@" </dev/null 2>&1 || true)"
  if [[ "$got" != "$expected" ]]; then
    echo "redis-cli $*: expected [$expected], got [$got]" >&2
    fail=1
  fi
}
check "PONG" PING
check "1.5" DOUBLE
check "(true)" BOOLEAN
check "hello" VERBATIM
check $'a\n1' SETREPLY
check $'a\xffb' BADBYTES
check $'1\nERR inner failure' NESTEDERROR
check 'Error: Protocol error, got "?" as reply type byte' GARBAGE
check $'databases\n2' CONFIG GET databases
exit "$fail"
