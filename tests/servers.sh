#!/usr/bin/env bash
# Private PostgreSQL 15 and MariaDB 10.11 servers for the driver tests.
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
# tests) and a state file with the PIDs; `stop` kills exactly those PIDs and
# removes the directory. The state dir defaults to build/ of this checkout.
# System services the packages may have started are never touched: every
# server here has its own data dir, socket, port and config (--no-defaults).
set -euo pipefail

SCRIPT_PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
REPO_DIR="$(dirname "$(dirname "$SCRIPT_PATH")")"
PG_BIN="${OSTREL_PG_BIN:-/usr/lib/postgresql/15/bin}"
TEST_USER="ostrel"
READY_SECONDS=60

die() {
  echo "servers.sh: $*" >&2
  exit 1
}

log_tail() {  # file
  if [[ -f "$1" ]]; then
    echo "---- last lines of $1 ----" >&2
    tail -n 40 "$1" >&2 || true
    echo "----" >&2
  fi
}

is_root() { [[ $(id -u) -eq 0 ]]; }

# Runs a command as the account that owns a server's files: the package's
# system account when we are root (the servers refuse to run as root), else us.
as_account() {  # account command...
  local account="$1"
  shift
  if is_root; then
    runuser -u "$account" -- "$@"
  else
    "$@"
  fi
}

port_is_free() {  # port
  local port="$1"
  if command -v ss >/dev/null 2>&1; then
    [[ -z "$(ss -Htln "sport = :$port" 2>/dev/null)" ]]
  else
    ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
  fi
}

free_port() {
  local port attempt
  for attempt in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if port_is_free "$port"; then
      echo "$port"
      return 0
    fi
  done
  die "no free TCP port found on 127.0.0.1"
}

pid_alive() { [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null; }

# True when the process is one of ours: its command line names our directory.
pid_is_ours() {  # pid root
  pid_alive "$1" && tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$2"
}

wait_gone() {  # pid seconds
  local pid="$1" deadline=$((SECONDS + $2))
  while pid_alive "$pid"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# ---- state -------------------------------------------------------------------

STATE_DIR=""
STATE_FILE=""
ENV_FILE=""

set_state_dir() {  # [dir]
  STATE_DIR="${1:-$REPO_DIR/build}"
  mkdir -p "$STATE_DIR"
  STATE_DIR="$(cd "$STATE_DIR" && pwd)"
  STATE_FILE="$STATE_DIR/test-servers.state"
  ENV_FILE="$STATE_DIR/test-servers.env"
}

ROOT="" PG_PORT="" PG_PID="" PG_PASSWORD="" MARIADB_PORT="" MARIADB_PID="" MARIADB_PASSWORD=""

write_state() {
  {
    printf 'ROOT=%q\n' "$ROOT"
    printf 'PG_PORT=%q\nPG_PID=%q\nPG_PASSWORD=%q\n' "$PG_PORT" "$PG_PID" "$PG_PASSWORD"
    printf 'MARIADB_PORT=%q\nMARIADB_PID=%q\nMARIADB_PASSWORD=%q\n' "$MARIADB_PORT" "$MARIADB_PID" "$MARIADB_PASSWORD"
  } >"$STATE_FILE.tmp"
  mv "$STATE_FILE.tmp" "$STATE_FILE"
}

read_state() {
  [[ -f "$STATE_FILE" ]] || die "no servers recorded in $STATE_DIR (run tests/servers.sh start first)"
  # shellcheck disable=SC1090
  source "$STATE_FILE"
  [[ "$ROOT" == /*/ostrel-servers.* ]] || die "state file $STATE_FILE names an unexpected directory: $ROOT"
}

write_env() {
  {
    echo "# Written by tests/servers.sh start; removed by tests/servers.sh stop."
    if [[ -n "$PG_PORT" ]]; then
      echo "export OSTREL_TEST_PG_HOST=127.0.0.1"
      echo "export OSTREL_TEST_PG_PORT=$PG_PORT"
      echo "export OSTREL_TEST_PG_USER=$TEST_USER"
      echo "export OSTREL_TEST_PG_PASSWORD=$PG_PASSWORD"
      echo "export OSTREL_TEST_PG_CA=$(printf '%q' "$ROOT/tls/ca.crt")"
    fi
    if [[ -n "$MARIADB_PORT" ]]; then
      echo "export OSTREL_TEST_MARIADB_HOST=127.0.0.1"
      echo "export OSTREL_TEST_MARIADB_PORT=$MARIADB_PORT"
      echo "export OSTREL_TEST_MARIADB_USER=$TEST_USER"
      echo "export OSTREL_TEST_MARIADB_PASSWORD=$MARIADB_PASSWORD"
      echo "export OSTREL_TEST_MARIADB_CA=$(printf '%q' "$ROOT/tls/ca.crt")"
    fi
    echo "export OSTREL_TEST_SERVERS_SCRIPT=$(printf '%q' "$SCRIPT_PATH")"
    echo "export OSTREL_TEST_SERVERS_STATE=$(printf '%q' "$STATE_DIR")"
  } >"$ENV_FILE.tmp"
  mv "$ENV_FILE.tmp" "$ENV_FILE"
}

# ---- TLS -----------------------------------------------------------------------

make_certificates() {
  local dir="$ROOT/tls"
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Ostrel test CA" \
      -keyout ca.key -out ca.crt >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout server.key -out server.csr >/dev/null 2>&1
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
      -extfile server.ext -out server.crt >/dev/null 2>&1
    rm -f server.csr server.ext ca.srl ca.key
    chmod 644 ca.crt server.crt
    chmod 600 server.key
  ) || die "could not make the test certificates with openssl"
}

# Each server gets its own copy of the key, owned by its account.
install_server_tls() {  # dir account
  cp "$ROOT/tls/server.crt" "$ROOT/tls/server.key" "$ROOT/tls/ca.crt" "$1/"
  chmod 600 "$1/server.key"
  if is_root; then chown "$2:" "$1/server.crt" "$1/server.key" "$1/ca.crt"; fi
}

# ---- PostgreSQL ------------------------------------------------------------------

pg_dir() { echo "$ROOT/pg"; }

pg_launch() {
  local dir
  dir="$(pg_dir)"
  as_account postgres "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t "$READY_SECONDS" start \
    >>"$dir/pg_ctl.log" 2>&1 || {
    log_tail "$dir/server.log"
    die "PostgreSQL did not start (data dir $dir/data)"
  }
  PG_PID="$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null || true)"
  pid_alive "$PG_PID" || {
    log_tail "$dir/server.log"
    die "PostgreSQL started but its PID is unknown"
  }
}

pg_client() {  # psql args... (as the superuser over the private socket)
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$(pg_dir)/sock" -p "$PG_PORT" -U postgres -d postgres "$@"
}

pg_wait_ready() {
  local deadline=$((SECONDS + READY_SECONDS))
  until env -i PATH="$PATH" PGPASSWORD="$PG_PASSWORD" PGSSLMODE=verify-full PGSSLROOTCERT="$ROOT/tls/ca.crt" \
    PGCONNECT_TIMEOUT=5 "$PG_BIN/psql" -X -q -At -h 127.0.0.1 -p "$PG_PORT" -U "$TEST_USER" -d postgres \
    -c 'SELECT 1' >/dev/null 2>&1; do
    if ! pid_alive "$PG_PID" || ((SECONDS >= deadline)); then
      log_tail "$(pg_dir)/server.log"
      die "PostgreSQL does not accept TLS logins of $TEST_USER on 127.0.0.1:$PG_PORT"
    fi
    sleep 0.2
  done
}

start_pg() {
  [[ -x "$PG_BIN/initdb" ]] || die "PostgreSQL 15 not found in $PG_BIN (install postgresql-15)"
  local dir
  dir="$(pg_dir)"
  mkdir -p "$dir/data" "$dir/sock"
  install_server_tls "$dir" postgres
  chmod 700 "$dir/data" "$dir/sock"
  if is_root; then chown -R postgres: "$dir"; fi
  PG_PORT="$(free_port)"
  PG_PASSWORD="$(openssl rand -hex 16)"
  as_account postgres "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 || {
    log_tail "$dir/initdb.log"
    die "initdb failed"
  }
  cat >>"$dir/data/postgresql.conf" <<EOF

# Test server of tests/servers.sh
listen_addresses = '127.0.0.1'
port = $PG_PORT
unix_socket_directories = '$dir/sock'
max_connections = 300
password_encryption = 'scram-sha-256'
ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'
ssl_ca_file = '$dir/ca.crt'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  # The socket lives in a directory only its owner can enter, so trusting it
  # lets the script set up the test role and nobody else in.
  cat >"$dir/data/pg_hba.conf" <<EOF
local   all all                 trust
hostssl all all 127.0.0.1/32    scram-sha-256
host    all all 127.0.0.1/32    scram-sha-256
EOF
  pg_launch
  pg_client -c "CREATE ROLE $TEST_USER LOGIN CREATEDB PASSWORD '$PG_PASSWORD'" \
    -c "ALTER DATABASE postgres OWNER TO $TEST_USER" >>"$dir/setup.log" 2>&1 || {
    log_tail "$dir/setup.log"
    die "could not create the PostgreSQL test role"
  }
  pg_wait_ready
}

crash_pg() {
  # Immediate shutdown: the postmaster takes its backends down with it, like
  # a crash, but leaves no orphans holding the data directory.
  pid_is_ours "$PG_PID" "$ROOT" || die "PostgreSQL PID $PG_PID is not running"
  kill -QUIT "$PG_PID"
  wait_gone "$PG_PID" 30 || kill -KILL "$PG_PID" 2>/dev/null || true
  wait_gone "$PG_PID" 10 || die "PostgreSQL PID $PG_PID did not go away"
}

stop_pg() {
  pid_is_ours "$PG_PID" "$ROOT" || return 0
  kill -INT "$PG_PID" 2>/dev/null || true
  wait_gone "$PG_PID" 30 || { kill -QUIT "$PG_PID" 2>/dev/null || true; wait_gone "$PG_PID" 10 || true; }
}

# ---- MariaDB ------------------------------------------------------------------------

mariadb_dir() { echo "$ROOT/mariadb"; }

mariadb_launch() {
  local dir user_opt=()
  dir="$(mariadb_dir)"
  if is_root; then user_opt=(--user=mysql); fi
  local server=(mariadbd --no-defaults --datadir="$dir/data" "${user_opt[@]}"
    --port="$MARIADB_PORT" --bind-address=127.0.0.1 --socket="$dir/mysqld.sock"
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/server.log" --skip-name-resolve
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci
    --max-connections=500 --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2
    --ssl-ca="$dir/ca.crt" --ssl-cert="$dir/server.crt" --ssl-key="$dir/server.key")
  if command -v setsid >/dev/null 2>&1; then
    setsid "${server[@]}" </dev/null >>"$dir/console.log" 2>&1 &
  else
    "${server[@]}" </dev/null >>"$dir/console.log" 2>&1 &
  fi
  MARIADB_PID=$!
}

mariadb_admin_ready() {
  mariadb-admin --no-defaults --socket="$(mariadb_dir)/mysqld.sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1
}

mariadb_wait_socket() {
  local deadline=$((SECONDS + READY_SECONDS))
  until mariadb_admin_ready; do
    if ! pid_alive "$MARIADB_PID" || ((SECONDS >= deadline)); then
      log_tail "$(mariadb_dir)/server.log"
      log_tail "$(mariadb_dir)/console.log"
      die "MariaDB did not start (data dir $(mariadb_dir)/data)"
    fi
    sleep 0.2
  done
  # The server's own record of its PID, in case a wrapper stood in between.
  local recorded
  recorded="$(cat "$(mariadb_dir)/mariadbd.pid" 2>/dev/null || true)"
  if pid_alive "$recorded"; then MARIADB_PID="$recorded"; fi
}

mariadb_wait_ready() {
  local deadline=$((SECONDS + READY_SECONDS))
  until mariadb --no-defaults -h 127.0.0.1 -P "$MARIADB_PORT" -u "$TEST_USER" -p"$MARIADB_PASSWORD" \
    --ssl --ssl-ca="$ROOT/tls/ca.crt" --ssl-verify-server-cert --connect-timeout=5 -N -e 'SELECT 1' >/dev/null 2>&1; do
    if ! pid_alive "$MARIADB_PID" || ((SECONDS >= deadline)); then
      log_tail "$(mariadb_dir)/server.log"
      die "MariaDB does not accept TLS logins of $TEST_USER on 127.0.0.1:$MARIADB_PORT"
    fi
    sleep 0.2
  done
}

start_mariadb() {
  command -v mariadbd >/dev/null 2>&1 || die "mariadbd not found (install mariadb-server)"
  local dir user_opt=()
  dir="$(mariadb_dir)"
  mkdir -p "$dir/data"
  install_server_tls "$dir" mysql
  chmod 700 "$dir"  # the socket inside admits root without a password
  if is_root; then
    chown -R mysql: "$dir"
    user_opt=(--user=mysql)
  fi
  MARIADB_PORT="$(free_port)"
  MARIADB_PASSWORD="$(openssl rand -hex 16)"
  mariadb-install-db --no-defaults --datadir="$dir/data" "${user_opt[@]}" --auth-root-authentication-method=normal \
    --skip-test-db >"$dir/install.log" 2>&1 || {
    log_tail "$dir/install.log"
    die "mariadb-install-db failed"
  }
  mariadb_launch
  mariadb_wait_socket
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot >>"$dir/setup.log" 2>&1 <<EOF || {
CREATE USER '$TEST_USER'@'%' IDENTIFIED BY '$MARIADB_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'%' WITH GRANT OPTION;
EOF
    log_tail "$dir/setup.log"
    die "could not create the MariaDB test user"
  }
  # The password-less root accounts that reach TCP go; root stays on the
  # private socket only.
  local host
  for host in $(mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -N \
    -e "SELECT host FROM mysql.user WHERE user = 'root' AND host <> 'localhost'"); do
    mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -e "DROP USER 'root'@'$host'" >>"$dir/setup.log" 2>&1
  done
  mariadb_wait_ready
}

crash_mariadb() {
  pid_is_ours "$MARIADB_PID" "$ROOT" || die "MariaDB PID $MARIADB_PID is not running"
  kill -KILL "$MARIADB_PID"
  wait_gone "$MARIADB_PID" 10 || die "MariaDB PID $MARIADB_PID did not go away"
}

stop_mariadb() {
  pid_is_ours "$MARIADB_PID" "$ROOT" || return 0
  kill -TERM "$MARIADB_PID" 2>/dev/null || true
  wait_gone "$MARIADB_PID" 60 || { kill -KILL "$MARIADB_PID" 2>/dev/null || true; wait_gone "$MARIADB_PID" 10 || true; }
}

# ---- commands --------------------------------------------------------------------------

stop_all() {
  stop_pg
  stop_mariadb
  [[ "$ROOT" == /*/ostrel-servers.* ]] && rm -rf -- "$ROOT"
  rm -f -- "$STATE_FILE" "$ENV_FILE"
}

running() {  # true when a recorded set of servers is fully alive
  [[ -f "$STATE_FILE" ]] || return 1
  read_state
  [[ -z "$PG_PORT" ]] || pid_is_ours "$PG_PID" "$ROOT" || return 1
  [[ -z "$MARIADB_PORT" ]] || pid_is_ours "$MARIADB_PID" "$ROOT" || return 1
  [[ -f "$ENV_FILE" ]]
}

cmd_start() {
  local dir="" only=""
  while (($#)); do
    case "$1" in
      --only) only="${2:-}"; shift 2 || die "--only needs pg or mariadb" ;;
      *) [[ -z "$dir" ]] || die "unexpected argument: $1"; dir="$1"; shift ;;
    esac
  done
  [[ -z "$only" || "$only" == pg || "$only" == mariadb ]] || die "--only takes pg or mariadb"
  set_state_dir "$dir"
  if running; then
    echo "servers.sh: already running; environment in $ENV_FILE"
    return 0
  fi
  if [[ -f "$STATE_FILE" ]]; then stop_all; fi  # a stale or half-dead set
  command -v openssl >/dev/null 2>&1 || die "openssl not found"
  ROOT="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-servers.XXXXXX")"
  chmod 755 "$ROOT"
  PG_PORT="" PG_PID="" MARIADB_PORT="" MARIADB_PID=""
  write_state
  # Whatever fails from here on takes the started servers and the directory with it.
  trap 'stop_all' EXIT
  make_certificates
  if [[ "$only" != mariadb ]]; then start_pg; write_state; fi
  if [[ "$only" != pg ]]; then start_mariadb; write_state; fi
  write_env
  trap - EXIT
  [[ -z "$PG_PORT" ]] || echo "PostgreSQL 15: 127.0.0.1:$PG_PORT (PID $PG_PID)"
  [[ -z "$MARIADB_PORT" ]] || echo "MariaDB:       127.0.0.1:$MARIADB_PORT (PID $MARIADB_PID)"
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

cmd_crash_or_revive() {  # crash|revive pg|mariadb [state-dir]
  local action="$1" which="${2:-}"
  [[ "$which" == pg || "$which" == mariadb ]] || die "$action takes pg or mariadb"
  set_state_dir "${3:-}"
  read_state
  case "$action:$which" in
    crash:pg) crash_pg ;;
    crash:mariadb) crash_mariadb ;;
    revive:pg)
      pid_is_ours "$PG_PID" "$ROOT" && die "PostgreSQL is still running"
      pg_launch; write_state; pg_wait_ready ;;
    revive:mariadb)
      pid_is_ours "$MARIADB_PID" "$ROOT" && die "MariaDB is still running"
      mariadb_launch; write_state; mariadb_wait_socket; mariadb_wait_ready ;;
  esac
  write_state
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
    echo "usage: tests/servers.sh start [state-dir] [--only pg|mariadb] | stop [state-dir] |" >&2
    echo "       crash pg|mariadb [state-dir] | revive pg|mariadb [state-dir] | status [state-dir]" >&2
    exit 2
    ;;
esac
