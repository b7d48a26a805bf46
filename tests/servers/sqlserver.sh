#!/usr/bin/env bash
# The scripted TDS server standing in for SQL Server (there is none here):
# tests/servers/tds/tds_server.py with the scripts beside it (demo.json: the
# demo database; window.json: the statements of the end-to-end tests of the
# window), TLS from the throw-away CA, encrypting whatever a client asks to
# encrypt.
#   tests/servers/sqlserver.sh start|stop|crash|revive|alive|env|describe <root>
# (tests/servers.sh runs it; see common.sh for the commands.)
set -euo pipefail
# shellcheck source=tests/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SERVER_NAME="sqlserver"
TDS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/tds" && pwd)"
PYTHON=/usr/bin/python3

sqlserver_launch() {
  rm -f "$SERVER_DIR/port"
  setsid "$PYTHON" "$TDS_DIR/tds_server.py" --port "$PORT" --port-file "$SERVER_DIR/port" \
    --script "$SERVER_DIR/script.json" --record "$SERVER_DIR/record.jsonl" --user "$TEST_USER" \
    --password "$PASSWORD" --tls "$SERVER_DIR/server.crt" "$SERVER_DIR/server.key" --encryption login \
    </dev/null >>"$SERVER_DIR/server.log" 2>&1 &
  PID=$!
  write_server_state
  local deadline=$((SECONDS + READY_SECONDS))
  until [[ -s "$SERVER_DIR/port" ]]; do
    if ! pid_alive "$PID" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/server.log"
      die "the TDS test server did not start"
    fi
    sleep 0.1
  done
}

# One script of the rules of all, in order: the server reads one file.
join_scripts() {  # output scripts...
  local output="$1"
  shift
  "$PYTHON" -c 'import json, sys
rules = [rule for path in sys.argv[2:] for rule in json.load(open(path, encoding="utf-8"))["rules"]]
json.dump({"rules": rules}, open(sys.argv[1], "w", encoding="utf-8"), indent=1)' "$output" "$@"
}

server_start() {
  [[ -x "$PYTHON" ]] || die "$PYTHON not found (install python3)"
  mkdir -p "$SERVER_DIR"
  install_server_tls "$SERVER_DIR" "$(id -un)"
  join_scripts "$SERVER_DIR/script.json" "$TDS_DIR/demo.json" "$TDS_DIR/window.json" ||
    die "could not write the TDS server's script"
  PORT="$(free_port)"
  PASSWORD="$(openssl rand -hex 16)"
  sqlserver_launch
}

server_crash() {
  server_alive || die "TDS server PID $PID is not running"
  kill -KILL "$PID"
  wait_gone "$PID" 10 || die "TDS server PID $PID did not go away"
}

server_revive() {
  server_alive && die "the TDS server is still running"
  sqlserver_launch
}

server_stop() {
  server_alive || return 0
  kill -TERM "$PID" 2>/dev/null || true
  wait_gone "$PID" 10 || kill -KILL "$PID" 2>/dev/null || true
}

server_env() {
  print_address_env SQLSERVER
  echo "export OSTREL_TEST_SQLSERVER_RECORD=$(printf '%q' "$SERVER_DIR/record.jsonl")"
}

server_describe() { echo "TDS test server: 127.0.0.1:$PORT (PID $PID)"; }

server_main "$@"
