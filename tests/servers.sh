#!/usr/bin/env bash
# Private test servers for the driver tests: PostgreSQL 15 and MariaDB 10.11,
# DynamoDB Local and a scripted stand-in for its failures, the MongoDB
# stand-in, Redis 7, and the scripted TDS server that stands in for SQL Server.
#
#   tests/servers.sh start [state-dir] [--only pg|mariadb]
#   tests/servers.sh stop  [state-dir]
#   tests/servers.sh crash  pg|mariadb [state-dir]   (kill the server abruptly)
#   tests/servers.sh revive pg|mariadb [state-dir]   (start it again, same port and data)
#   tests/servers.sh status [state-dir]
#
# Both listen on 127.0.0.1 only, on free ports (never 5432 or 3306), with TLS
# from a throw-away CA, and live in one temporary directory. `start` writes
# <state-dir>/test-servers.env (export lines; source it before running the
# tests) and a state file naming that directory; `stop` kills exactly the
# PIDs recorded there and removes the directory. The state dir defaults to
# build/ of this checkout. System services the packages may have started are
# never touched: every server here has its own data dir, socket, port and
# config (--no-defaults).
#
# Each server is one script under tests/servers/ (see common.sh there); this
# front makes the directory and the CA, and runs them in the order of SERVERS.
set -euo pipefail

SCRIPT_PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
REPO_DIR="$(dirname "$(dirname "$SCRIPT_PATH")")"
SERVERS_DIR="$REPO_DIR/tests/servers"
# shellcheck source=tests/servers/common.sh
source "$SERVERS_DIR/common.sh"

# name=script: the name --only, crash and revive take, and its script.
SERVERS=(pg=postgres.sh mariadb=mariadb.sh sqlserver=sqlserver.sh)
# DynamoDB Local and the scripted stand-in for its failures.
SERVERS+=(dynamodb=dynamodb.sh dynamodb-fake=dynamodb_fake.sh)
SERVERS+=(mongo=mongo.sh)
SERVERS+=(redis=redis.sh)

server_names() { local entry; for entry in "${SERVERS[@]}"; do echo "${entry%%=*}"; done; }
# No pipe into grep -q here: grep leaves at the first match, and under pipefail
# the echo it cut short would make a known name look unknown.
known_server() {
  local entry
  for entry in "${SERVERS[@]}"; do [[ "${entry%%=*}" == "$1" ]] && return 0; done
  return 1
}
names_text() { server_names | paste -sd '|'; }

server_script() {  # name
  local entry
  for entry in "${SERVERS[@]}"; do
    if [[ "${entry%%=*}" == "$1" ]]; then
      echo "$SERVERS_DIR/${entry#*=}"
      return 0
    fi
  done
  die "unknown server: $1"
}

server() {  # name command (runs the server's script on ROOT)
  local script
  script="$(server_script "$1")"
  "$script" "$2" "$ROOT"
}

# ---- state -------------------------------------------------------------------

STATE_DIR=""
STATE_FILE=""
ENV_FILE=""
STARTED=""  # names of the servers of this set, in start order

set_state_dir() {  # [dir]
  STATE_DIR="${1:-$REPO_DIR/build}"
  mkdir -p "$STATE_DIR"
  STATE_DIR="$(cd "$STATE_DIR" && pwd)"
  STATE_FILE="$STATE_DIR/test-servers.state"
  ENV_FILE="$STATE_DIR/test-servers.env"
}

write_state() {
  printf 'ROOT=%q\nSTARTED=%q\n' "$ROOT" "$STARTED" >"$STATE_FILE.tmp"
  mv "$STATE_FILE.tmp" "$STATE_FILE"
}

read_state() {
  [[ -f "$STATE_FILE" ]] || die "no servers recorded in $STATE_DIR (run tests/servers.sh start first)"
  # shellcheck disable=SC1090
  source "$STATE_FILE"
  is_servers_root "$ROOT" || die "state file $STATE_FILE names an unexpected directory: $ROOT"
}

write_env() {
  local name
  {
    echo "# Written by tests/servers.sh start; removed by tests/servers.sh stop."
    for name in $STARTED; do server "$name" env; done
    echo "export OSTREL_TEST_SERVERS_SCRIPT=$(printf '%q' "$SCRIPT_PATH")"
    echo "export OSTREL_TEST_SERVERS_STATE=$(printf '%q' "$STATE_DIR")"
  } >"$ENV_FILE.tmp"
  mv "$ENV_FILE.tmp" "$ENV_FILE"
}

# ---- commands --------------------------------------------------------------------------

stop_all() {
  local name
  if [[ -d "$ROOT" ]]; then
    for name in $STARTED; do server "$name" stop; done
  fi
  is_servers_root "$ROOT" && rm -rf -- "$ROOT"
  rm -f -- "$STATE_FILE" "$ENV_FILE"
}

running() {  # true when a recorded set of servers is fully alive
  local name
  [[ -f "$STATE_FILE" ]] || return 1
  read_state
  [[ -d "$ROOT" ]] || return 1
  for name in $STARTED; do server "$name" alive || return 1; done
  [[ -f "$ENV_FILE" ]]
}

cmd_start() {
  local dir="" only="" name
  while (($#)); do
    case "$1" in
      --only) only="${2:-}"; shift 2 || die "--only needs $(names_text)" ;;
      *) [[ -z "$dir" ]] || die "unexpected argument: $1"; dir="$1"; shift ;;
    esac
  done
  [[ -z "$only" ]] || known_server "$only" || die "--only takes $(names_text)"
  set_state_dir "$dir"
  if running; then
    echo "servers.sh: already running; environment in $ENV_FILE"
    return 0
  fi
  if [[ -f "$STATE_FILE" ]]; then stop_all; fi  # a stale or half-dead set
  command -v openssl >/dev/null 2>&1 || die "openssl not found"
  ROOT="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-servers.XXXXXX")"
  chmod 755 "$ROOT"
  STARTED=""
  write_state
  # Whatever fails from here on takes the started servers and the directory with it.
  trap 'stop_all' EXIT
  make_certificates "$ROOT"
  for name in $(server_names); do
    [[ -z "$only" || "$name" == "$only" ]] || continue
    STARTED="${STARTED:+$STARTED }$name"
    write_state
    server "$name" start
  done
  write_env
  trap - EXIT
  for name in $STARTED; do server "$name" describe; done
  echo "Environment: source $ENV_FILE"
}

cmd_stop() {
  set_state_dir "${1:-}"
  if [[ ! -f "$STATE_FILE" ]]; then
    echo "servers.sh: nothing recorded in $STATE_DIR"
    rm -f -- "$ENV_FILE"
    return 0
  fi
  read_state
  stop_all
  echo "servers.sh: stopped"
}

cmd_crash_or_revive() {  # crash|revive name [state-dir]
  local action="$1" which="${2:-}"
  known_server "$which" || die "$action takes $(names_text)"
  set_state_dir "${3:-}"
  read_state
  [[ " $STARTED " == *" $which "* ]] || die "$which was not started in $STATE_DIR"
  server "$which" "$action"
}

cmd_status() {
  set_state_dir "${1:-}"
  if running; then
    echo "running; environment in $ENV_FILE"
  else
    echo "not running"
    return 1
  fi
}

case "${1:-}" in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  crash | revive) cmd_crash_or_revive "$@" ;;
  status) shift; cmd_status "$@" ;;
  *)
    echo "usage: tests/servers.sh start [state-dir] [--only $(names_text)] | stop [state-dir] |" >&2
    echo "       crash $(names_text) [state-dir] | revive $(names_text) [state-dir] | status [state-dir]" >&2
    exit 2
    ;;
esac
