#!/usr/bin/env bash
# Private MariaDB for the driver tests: the test user over TLS on 127.0.0.1,
# root on a private socket only.
#   tests/servers/mariadb.sh start|stop|crash|revive|alive|env|describe <root>
# (tests/servers.sh runs it; see common.sh for the commands.)
set -euo pipefail
# shellcheck source=tests/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SERVER_NAME="mariadb"

mariadb_launch() {
  local user_opt=()
  if is_root; then user_opt=(--user=mysql); fi
  # Sessions keep the server's time zone: the tests' expected values are
  # those of UTC on every machine.
  local server=(mariadbd --no-defaults --datadir="$SERVER_DIR/data" --tmpdir="$SERVER_DIR/tmp" "${user_opt[@]}"
    --port="$PORT" --bind-address=127.0.0.1 --socket="$SERVER_DIR/mysqld.sock"
    --pid-file="$SERVER_DIR/mariadbd.pid" --log-error="$SERVER_DIR/server.log" --skip-name-resolve
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci --default-time-zone=+00:00
    --max-connections=500 --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2
    --ssl-ca="$SERVER_DIR/ca.crt" --ssl-cert="$SERVER_DIR/server.crt" --ssl-key="$SERVER_DIR/server.key")
  if command -v setsid >/dev/null 2>&1; then
    setsid "${server[@]}" </dev/null >>"$SERVER_DIR/console.log" 2>&1 &
  else
    "${server[@]}" </dev/null >>"$SERVER_DIR/console.log" 2>&1 &
  fi
  PID=$!
  write_server_state
}

root_client() {  # mariadb args... (as root over the private socket)
  mariadb --no-defaults --socket="$SERVER_DIR/mysqld.sock" -uroot "$@"
}

mariadb_wait_socket() {
  local deadline=$((SECONDS + READY_SECONDS))
  until mariadb-admin --no-defaults --socket="$SERVER_DIR/mysqld.sock" -uroot --connect-timeout=2 ping \
    >/dev/null 2>&1; do
    if ! pid_alive "$PID" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/server.log"
      log_tail "$SERVER_DIR/console.log"
      die "MariaDB did not start (data dir $SERVER_DIR/data)"
    fi
    sleep 0.2
  done
  # The server's own record of its PID, in case a wrapper stood in between.
  local recorded
  recorded="$(cat "$SERVER_DIR/mariadbd.pid" 2>/dev/null || true)"
  if pid_alive "$recorded"; then
    PID="$recorded"
    write_server_state
  fi
}

mariadb_wait_ready() {
  local deadline=$((SECONDS + READY_SECONDS))
  until mariadb --no-defaults -h 127.0.0.1 -P "$PORT" -u "$TEST_USER" -p"$PASSWORD" \
    --ssl --ssl-ca="$ROOT/tls/ca.crt" --ssl-verify-server-cert --connect-timeout=5 -N -e 'SELECT 1' >/dev/null 2>&1; do
    if ! pid_alive "$PID" || ((SECONDS >= deadline)); then
      log_tail "$SERVER_DIR/server.log"
      die "MariaDB does not accept TLS logins of $TEST_USER on 127.0.0.1:$PORT"
    fi
    sleep 0.2
  done
}

mariadb_create_user() {
  root_client >>"$SERVER_DIR/setup.log" 2>&1 <<EOF || {
CREATE USER '$TEST_USER'@'%' IDENTIFIED BY '$PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'%' WITH GRANT OPTION;
EOF
    log_tail "$SERVER_DIR/setup.log"
    die "could not create the MariaDB test user"
  }
  # The password-less root accounts that reach TCP go; root stays on the
  # private socket only.
  local host
  for host in $(root_client -N -e "SELECT host FROM mysql.user WHERE user = 'root' AND host <> 'localhost'"); do
    root_client -e "DROP USER 'root'@'$host'" >>"$SERVER_DIR/setup.log" 2>&1
  done
}

server_start() {
  command -v mariadbd >/dev/null 2>&1 || die "mariadbd not found (install mariadb-server)"
  local user_opt=()
  # Temporary tables live beside the data, not in the machine's shared /tmp,
  # where other servers and clean-ups come and go.
  mkdir -p "$SERVER_DIR/data" "$SERVER_DIR/tmp"
  install_server_tls "$SERVER_DIR" mysql
  chmod 700 "$SERVER_DIR"  # the socket inside admits root without a password
  if is_root; then
    chown -R mysql: "$SERVER_DIR"
    user_opt=(--user=mysql)
  fi
  PORT="$(free_port)"
  PASSWORD="$(openssl rand -hex 16)"
  write_server_state
  mariadb-install-db --no-defaults --datadir="$SERVER_DIR/data" "${user_opt[@]}" \
    --auth-root-authentication-method=normal --skip-test-db >"$SERVER_DIR/install.log" 2>&1 || {
    log_tail "$SERVER_DIR/install.log"
    die "mariadb-install-db failed"
  }
  mariadb_launch
  mariadb_wait_socket
  mariadb_create_user
  mariadb_wait_ready
}

server_crash() {
  server_alive || die "MariaDB PID $PID is not running"
  kill -KILL "$PID"
  wait_gone "$PID" 10 || die "MariaDB PID $PID did not go away"
}

server_revive() {
  server_alive && die "MariaDB is still running"
  mariadb_launch
  mariadb_wait_socket
  mariadb_wait_ready
}

server_stop() {
  server_alive || return 0
  kill -TERM "$PID" 2>/dev/null || true
  wait_gone "$PID" 60 || { kill -KILL "$PID" 2>/dev/null || true; wait_gone "$PID" 10 || true; }
}

server_env() { print_address_env MARIADB; }

server_describe() { echo "MariaDB:       127.0.0.1:$PORT (PID $PID)"; }

server_main "$@"
