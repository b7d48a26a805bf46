#!/usr/bin/env bash
# The scripted DynamoDB failure stand-in (dynamodb_fake.py) on 127.0.0.1,
# checked with curl before the tests use it.
#   tests/servers/dynamodb_fake.sh start|stop|crash|revive|alive|env|describe <root>
# (tests/servers.sh runs it; see common.sh for the commands.)
set -euo pipefail
# shellcheck source=tests/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SERVER_NAME="dynamodb-fake"
SCRIPT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/dynamodb_fake.py"

fake_launch() {
  mkdir -p "$SERVER_DIR"
  # The root in its command line marks the process as ours (common.sh).
  python3 "$SCRIPT" "$PORT" "$ROOT" </dev/null >>"$SERVER_DIR/console.log" 2>&1 &
  PID=$!
  write_server_state
}

post() {  # table → body of the answer
  curl -s --max-time 5 -X POST "http://127.0.0.1:$PORT/" -H 'Content-Type: application/x-amz-json-1.0' \
    -d "{\"TableName\":\"$1\"}"
}

fake_wait_ready() {
  local deadline=$((SECONDS + READY_SECONDS))
  until [[ "$(post ready 2>/dev/null)" == '{"TableNames": []}' ]]; do
    if ! pid_alive "$PID" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/console.log"
      die "the DynamoDB fake does not answer on 127.0.0.1:$PORT"
    fi
    sleep 0.1
  done
  [[ "$(post garbled)" == '<html>not json</html>' ]] || die "the DynamoDB fake answers garbled wrongly"
  [[ "$(post refused)" == *'#ResourceNotFoundException"'* ]] || die "the DynamoDB fake answers refused wrongly"
}

server_start() {
  command -v python3 >/dev/null 2>&1 || die "python3 not found"
  PORT="$(free_port)"
  PASSWORD=""
  write_server_state
  fake_launch
  fake_wait_ready
}

server_crash() {
  server_alive || die "the DynamoDB fake PID $PID is not running"
  kill -KILL "$PID"
  wait_gone "$PID" 10 || true
}

server_revive() {
  server_alive && die "the DynamoDB fake is still running"
  fake_launch
  fake_wait_ready
}

server_stop() {
  server_alive || return 0
  kill -TERM "$PID" 2>/dev/null || true
  wait_gone "$PID" 10 || { kill -KILL "$PID" 2>/dev/null || true; }
}

server_env() { echo "export OSTREL_TEST_DYNAMODB_FAKE_ENDPOINT=http://127.0.0.1:$PORT"; }

server_describe() { echo "DynamoDB fake:  127.0.0.1:$PORT (PID $PID)"; }

server_main "$@"
