#!/usr/bin/env bash
# The MongoDB stand-in for the driver tests: the wire-protocol server in
# tests/servers/mongo/ on 127.0.0.1, one SCRAM-SHA-256 user whose password
# holds the characters a connection URL must escape.
#   tests/servers/mongo.sh start|stop|crash|revive|alive|env|describe <root>
# (tests/servers.sh runs it; see common.sh for the commands.)
set -euo pipefail
# shellcheck source=tests/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SERVER_NAME="mongo"
STAND_IN_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/mongo" && pwd)"

mongo_install() {
  command -v node >/dev/null 2>&1 || die "node not found (the MongoDB stand-in runs on Node.js)"
  if [[ ! -d "$STAND_IN_DIR/node_modules/mingo" || ! -d "$STAND_IN_DIR/node_modules/bson" ]]; then
    (cd "$STAND_IN_DIR" && npm ci --no-audit --no-fund >"$SERVER_DIR/npm.log" 2>&1) || {
      log_tail "$SERVER_DIR/npm.log"
      die "npm ci failed for the MongoDB stand-in"
    }
  fi
}

mongo_launch() {
  local server=(node "$STAND_IN_DIR/server.mjs" --port "$PORT" --user "$TEST_USER"
    --password-file "$SERVER_DIR/password")
  if command -v setsid >/dev/null 2>&1; then
    setsid "${server[@]}" </dev/null >>"$SERVER_DIR/server.log" 2>&1 &
  else
    "${server[@]}" </dev/null >>"$SERVER_DIR/server.log" 2>&1 &
  fi
  PID=$!
  write_server_state
}

mongo_wait_ready() {
  local deadline=$((SECONDS + READY_SECONDS))
  until grep -q '^listening on' "$SERVER_DIR/server.log" 2>/dev/null; do
    if ! pid_alive "$PID" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/server.log"
      die "the MongoDB stand-in did not start on 127.0.0.1:$PORT"
    fi
    sleep 0.1
  done
}

server_start() {
  mkdir -p "$SERVER_DIR"
  chmod 700 "$SERVER_DIR"
  mongo_install
  PORT="$(free_port)"
  PASSWORD="$(openssl rand -hex 12)@:/% #?[]"
  (umask 077 && printf '%s\n' "$PASSWORD" >"$SERVER_DIR/password")
  write_server_state
  mongo_launch
  mongo_wait_ready
}

server_crash() {
  server_alive || die "the MongoDB stand-in PID $PID is not running"
  kill -KILL "$PID"
  wait_gone "$PID" 10 || die "the MongoDB stand-in PID $PID did not go away"
}

server_revive() {
  server_alive && die "the MongoDB stand-in is still running"
  : >"$SERVER_DIR/server.log"
  mongo_launch
  mongo_wait_ready
}

server_stop() {
  server_alive || return 0
  kill -TERM "$PID" 2>/dev/null || true
  wait_gone "$PID" 10 || { kill -KILL "$PID" 2>/dev/null || true; wait_gone "$PID" 5 || true; }
}

# The password holds shell characters, so every line is quoted.
server_env() {
  printf 'export OSTREL_TEST_MONGO_HOST=127.0.0.1\n'
  printf 'export OSTREL_TEST_MONGO_PORT=%q\n' "$PORT"
  printf 'export OSTREL_TEST_MONGO_USER=%q\n' "$TEST_USER"
  printf 'export OSTREL_TEST_MONGO_PASSWORD=%q\n' "$PASSWORD"
}

server_describe() { echo "MongoDB stand-in: 127.0.0.1:$PORT (PID $PID)"; }

server_main "$@"
