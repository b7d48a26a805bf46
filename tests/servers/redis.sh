#!/usr/bin/env bash
# Private Redis 7 servers for the driver tests, all on 127.0.0.1:
#   main      an ACL user and 4 databases; the default user is off
#   noconfig  CONFIG renamed away, so the database count falls back to 16
#   tls       TLS only (no plain port), the ACL user, the throw-away CA
#   script    tests/servers/resp_script.mjs: replies a fresh real server
#             cannot give (RESP3 doubles, attributes, pushes, bad bytes)
#   tests/servers/redis.sh start|stop|crash|revive|alive|env|describe <root>
# (tests/servers.sh runs it; see common.sh for the commands.) PORT and PID of
# the common state are the main server's; the others are in redis.extra.
set -euo pipefail
# shellcheck source=tests/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SERVER_NAME="redis"
REDIS_USER="alice"
SCRIPT_SERVER="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/resp_script.mjs"

NOCONFIG_PORT="" NOCONFIG_PID="" TLS_PORT="" TLS_PID="" SCRIPT_PORT="" SCRIPT_PID=""
extra_state() { echo "$ROOT/$SERVER_NAME.extra"; }

write_extra() {
  (umask 077 && printf 'NOCONFIG_PORT=%q\nNOCONFIG_PID=%q\nTLS_PORT=%q\nTLS_PID=%q\nSCRIPT_PORT=%q\nSCRIPT_PID=%q\n' \
    "$NOCONFIG_PORT" "$NOCONFIG_PID" "$TLS_PORT" "$TLS_PID" "$SCRIPT_PORT" "$SCRIPT_PID" >"$(extra_state).tmp")
  mv "$(extra_state).tmp" "$(extra_state)"
}

read_extra() {
  # shellcheck disable=SC1090
  if [[ -f "$(extra_state)" ]]; then source "$(extra_state)"; fi
}

acl_user() { echo --user default off --user "$REDIS_USER" on ">$PASSWORD" '~*' '&*' '+@all'; }

# Starts one redis-server in the background; its PID lands in LAUNCHED.
launch() {  # name args...
  local name="$1"
  shift
  mkdir -p "$SERVER_DIR/$name"
  local server=(redis-server --bind 127.0.0.1 --dir "$SERVER_DIR/$name" --save "" --appendonly no
    --daemonize no --set-proc-title no --logfile "$SERVER_DIR/$name/server.log" --protected-mode no "$@")
  setsid "${server[@]}" </dev/null >>"$SERVER_DIR/$name/console.log" 2>&1 &
  LAUNCHED=$!
}

launch_main() {
  # shellcheck disable=SC2046  # the ACL words are separate arguments
  launch main --port "$PORT" --databases 4 $(acl_user)
  PID=$LAUNCHED
}

launch_others() {
  launch noconfig --port "$NOCONFIG_PORT" --rename-command CONFIG ""
  NOCONFIG_PID=$LAUNCHED
  # shellcheck disable=SC2046
  launch tls --port 0 --tls-port "$TLS_PORT" --tls-cert-file "$SERVER_DIR/server.crt" \
    --tls-key-file "$SERVER_DIR/server.key" --tls-ca-cert-file "$SERVER_DIR/ca.crt" --tls-auth-clients no $(acl_user)
  TLS_PID=$LAUNCHED
  setsid node "$SCRIPT_SERVER" "$SCRIPT_PORT" "$ROOT" </dev/null >>"$SERVER_DIR/script.log" 2>&1 &
  SCRIPT_PID=$!
}

wait_ready() {  # name pid redis-cli-args...
  local name="$1" pid="$2" deadline=$((SECONDS + READY_SECONDS))
  shift 2
  until [[ "$(redis-cli -h 127.0.0.1 --no-auth-warning "$@" PING 2>/dev/null)" == PONG ]]; do
    if ! pid_alive "$pid" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/$name/server.log"
      log_tail "$SERVER_DIR/script.log"
      die "Redis ($name) did not start"
    fi
    sleep 0.1
  done
}

wait_all() {
  wait_ready main "$PID" -p "$PORT" --user "$REDIS_USER" --pass "$PASSWORD"
  wait_ready noconfig "$NOCONFIG_PID" -p "$NOCONFIG_PORT"
  wait_ready tls "$TLS_PID" -p "$TLS_PORT" --tls --cacert "$ROOT/tls/ca.crt" --user "$REDIS_USER" --pass "$PASSWORD"
  wait_ready script "$SCRIPT_PID" -p "$SCRIPT_PORT"
}

server_start() {
  command -v redis-server >/dev/null 2>&1 || die "redis-server not found (install redis-server)"
  command -v redis-cli >/dev/null 2>&1 || die "redis-cli not found (install redis-tools)"
  mkdir -p "$SERVER_DIR"
  install_server_tls "$SERVER_DIR" "$(id -un)"
  PORT="$(free_port)"
  NOCONFIG_PORT="$(free_port)"
  TLS_PORT="$(free_port)"
  SCRIPT_PORT="$(free_port)"
  PASSWORD="$(openssl rand -hex 16)"
  write_server_state
  launch_main
  write_server_state
  launch_others
  write_extra
  wait_all
}

stop_one() {  # pid
  pid_is_ours "$1" "$ROOT" || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait_gone "$1" 30 || { kill -KILL "$1" 2>/dev/null || true; wait_gone "$1" 10 || true; }
}

server_stop() {
  read_extra
  stop_one "$PID"
  stop_one "$NOCONFIG_PID"
  stop_one "$TLS_PID"
  stop_one "$SCRIPT_PID"
}

server_crash() {
  server_alive || die "Redis PID $PID is not running"
  kill -KILL "$PID"
  wait_gone "$PID" 10 || die "Redis PID $PID did not go away"
}

server_revive() {
  server_alive && die "Redis is still running"
  launch_main
  write_server_state
  wait_ready main "$PID" -p "$PORT" --user "$REDIS_USER" --pass "$PASSWORD"
}

server_env() {
  read_extra
  echo "export OSTREL_TEST_REDIS_HOST=127.0.0.1"
  echo "export OSTREL_TEST_REDIS_PORT=$PORT"
  echo "export OSTREL_TEST_REDIS_USER=$REDIS_USER"
  echo "export OSTREL_TEST_REDIS_PASSWORD=$PASSWORD"
  echo "export OSTREL_TEST_REDIS_CA=$(printf '%q' "$ROOT/tls/ca.crt")"
  echo "export OSTREL_TEST_REDIS_NOCONFIG_PORT=$NOCONFIG_PORT"
  echo "export OSTREL_TEST_REDIS_TLS_PORT=$TLS_PORT"
  echo "export OSTREL_TEST_RESP_SCRIPT_PORT=$SCRIPT_PORT"
}

server_describe() {
  read_extra
  echo "Redis 7:       127.0.0.1:$PORT (PID $PID), no CONFIG :$NOCONFIG_PORT, TLS only :$TLS_PORT, scripted :$SCRIPT_PORT"
}

server_main "$@"
