#!/usr/bin/env bash
# Private PostgreSQL 15 for the driver tests: SCRAM logins of the test role
# over TLS on 127.0.0.1, the superuser on a private socket only.
#   tests/servers/postgres.sh start|stop|crash|revive|alive|env|describe <root>
# (tests/servers.sh runs it; see common.sh for the commands.)
set -euo pipefail
# shellcheck source=tests/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SERVER_NAME="pg"
PG_BIN="${OSTREL_PG_BIN:-/usr/lib/postgresql/15/bin}"

pg_launch() {
  as_account postgres "$PG_BIN/pg_ctl" -D "$SERVER_DIR/data" -l "$SERVER_DIR/server.log" -w -t "$READY_SECONDS" \
    start >>"$SERVER_DIR/pg_ctl.log" 2>&1 || {
    log_tail "$SERVER_DIR/server.log"
    die "PostgreSQL did not start (data dir $SERVER_DIR/data)"
  }
  PID="$(head -n 1 "$SERVER_DIR/data/postmaster.pid" 2>/dev/null || true)"
  pid_alive "$PID" || {
    log_tail "$SERVER_DIR/server.log"
    die "PostgreSQL started but its PID is unknown"
  }
  write_server_state
}

pg_client() {  # psql args... (as the superuser over the private socket)
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$SERVER_DIR/sock" -p "$PORT" -U postgres -d postgres "$@"
}

pg_wait_ready() {
  local deadline=$((SECONDS + READY_SECONDS))
  until env -i PATH="$PATH" PGPASSWORD="$PASSWORD" PGSSLMODE=verify-full PGSSLROOTCERT="$ROOT/tls/ca.crt" \
    PGCONNECT_TIMEOUT=5 "$PG_BIN/psql" -X -q -At -h 127.0.0.1 -p "$PORT" -U "$TEST_USER" -d postgres \
    -c 'SELECT 1' >/dev/null 2>&1; do
    if ! pid_alive "$PID" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/server.log"
      die "PostgreSQL does not accept TLS logins of $TEST_USER on 127.0.0.1:$PORT"
    fi
    sleep 0.2
  done
}

pg_configure() {
  cat >>"$SERVER_DIR/data/postgresql.conf" <<EOF

# Test server of tests/servers.sh
listen_addresses = '127.0.0.1'
port = $PORT
unix_socket_directories = '$SERVER_DIR/sock'
max_connections = 300
password_encryption = 'scram-sha-256'
ssl = on
ssl_cert_file = '$SERVER_DIR/server.crt'
ssl_key_file = '$SERVER_DIR/server.key'
ssl_ca_file = '$SERVER_DIR/ca.crt'
fsync = off
synchronous_commit = off
full_page_writes = off
# Sessions keep the server's zone and date order: the tests' expected
# values are those of UTC and ISO, MDY on every machine.
timezone = 'UTC'
datestyle = 'iso, mdy'
EOF
  # The socket lives in a directory only its owner can enter, so trusting it
  # lets the script set up the test role and nobody else in.
  cat >"$SERVER_DIR/data/pg_hba.conf" <<EOF
local   all all                 trust
hostssl all all 127.0.0.1/32    scram-sha-256
host    all all 127.0.0.1/32    scram-sha-256
EOF
}

server_start() {
  [[ -x "$PG_BIN/initdb" ]] || die "PostgreSQL 15 not found in $PG_BIN (install postgresql-15)"
  mkdir -p "$SERVER_DIR/data" "$SERVER_DIR/sock"
  install_server_tls "$SERVER_DIR" postgres
  chmod 700 "$SERVER_DIR/data" "$SERVER_DIR/sock"
  if is_root; then chown -R postgres: "$SERVER_DIR"; fi
  PORT="$(free_port)"
  PASSWORD="$(openssl rand -hex 16)"
  write_server_state
  as_account postgres "$PG_BIN/initdb" -D "$SERVER_DIR/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$SERVER_DIR/initdb.log" 2>&1 || {
    log_tail "$SERVER_DIR/initdb.log"
    die "initdb failed"
  }
  pg_configure
  pg_launch
  # The server commits asynchronously; the role must be on disk before the
  # first crash test, or crash recovery takes it away again.
  pg_client -c "SET synchronous_commit = on" -c "CREATE ROLE $TEST_USER LOGIN CREATEDB PASSWORD '$PASSWORD'" \
    -c "ALTER DATABASE postgres OWNER TO $TEST_USER" >>"$SERVER_DIR/setup.log" 2>&1 || {
    log_tail "$SERVER_DIR/setup.log"
    die "could not create the PostgreSQL test role"
  }
  pg_wait_ready
}

server_crash() {
  # Immediate shutdown: the postmaster takes its backends down with it, like
  # a crash, but leaves no orphans holding the data directory.
  server_alive || die "PostgreSQL PID $PID is not running"
  kill -QUIT "$PID"
  wait_gone "$PID" 30 || kill -KILL "$PID" 2>/dev/null || true
  wait_gone "$PID" 10 || die "PostgreSQL PID $PID did not go away"
}

server_revive() {
  server_alive && die "PostgreSQL is still running"
  pg_launch
  pg_wait_ready
}

server_stop() {
  server_alive || return 0
  kill -INT "$PID" 2>/dev/null || true
  wait_gone "$PID" 30 || { kill -QUIT "$PID" 2>/dev/null || true; wait_gone "$PID" 10 || true; }
}

server_env() { print_address_env PG; }

server_describe() { echo "PostgreSQL 15: 127.0.0.1:$PORT (PID $PID)"; }

server_main "$@"
