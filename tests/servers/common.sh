# shellcheck shell=bash disable=SC2034  # its variables are read by the scripts that source it
# Shared part of the test servers, sourced by tests/servers.sh and by each
# server script beside this file: messages, accounts, free ports, PIDs, the
# throw-away CA, and the command loop of a server script.
#
# A server script defines server_start, server_stop, server_crash,
# server_revive, server_env (its export lines) and server_describe (one line
# for the start summary), sets SERVER_NAME, then calls `server_main "$@"`.
# It is run as `<script> start|stop|crash|revive|alive|env|describe <root>`,
# where <root> is the directory tests/servers.sh made; the server lives in
# <root>/$SERVER_NAME and its PORT, PID and PASSWORD in <root>/$SERVER_NAME.state.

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

# Below the kernel's range of ephemeral ports (32768 and up by default): a
# server revived after a crash test must find its port still free, and the
# many client connections of a parallel test run take their local ports from
# that range.
free_port() {
  local port attempt low=20000 high=32767 ephemeral_low
  read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemeral_low=32768
  ((ephemeral_low - 1 > low + 1000)) && high=$((ephemeral_low - 1))
  for attempt in $(seq 1 200); do
    port=$((low + RANDOM % (high - low + 1)))
    if port_is_free "$port"; then
      echo "$port"
      return 0
    fi
  done
  die "no free TCP port found on 127.0.0.1"
}

pid_alive() { [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null; }

# True when the process is one of ours: its command line names our directory.
# Read whole before matching: a pipe into grep -q may cut the reader short,
# which pipefail reports as a failure.
pid_is_ours() {  # pid root
  local cmdline
  pid_alive "$1" && cmdline="$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)" && [[ "$cmdline" == *"$2"* ]]
}

wait_gone() {  # pid seconds
  local pid="$1" deadline=$((SECONDS + $2))
  while pid_alive "$pid"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Only directories tests/servers.sh made are ever used, or removed.
is_servers_root() { [[ "$1" == /*/ostrel-servers.* ]]; }

# ---- TLS -----------------------------------------------------------------------

make_certificates() {  # root
  local dir="$1/tls"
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

# ---- one server's state ------------------------------------------------------------

ROOT="" SERVER_DIR="" SERVER_STATE="" PORT="" PID="" PASSWORD=""

# The state sits beside the server's directory, not in it, so the server's
# account cannot change which PID gets killed; it holds the password, so only
# we read it.
write_server_state() {
  (umask 077 && printf 'PORT=%q\nPID=%q\nPASSWORD=%q\n' "$PORT" "$PID" "$PASSWORD" >"$SERVER_STATE.tmp")
  mv "$SERVER_STATE.tmp" "$SERVER_STATE"
}

read_server_state() {  # false when the server was never started here
  [[ -f "$SERVER_STATE" ]] || return 1
  # shellcheck disable=SC1090
  source "$SERVER_STATE"
}

server_alive() { pid_is_ours "$PID" "$ROOT"; }

# The environment lines the tests read a server from, under one prefix.
print_address_env() {  # prefix
  echo "export OSTREL_TEST_$1_HOST=127.0.0.1"
  echo "export OSTREL_TEST_$1_PORT=$PORT"
  echo "export OSTREL_TEST_$1_USER=$TEST_USER"
  echo "export OSTREL_TEST_$1_PASSWORD=$PASSWORD"
  echo "export OSTREL_TEST_$1_CA=$(printf '%q' "$ROOT/tls/ca.crt")"
}

server_main() {  # command root
  local command="${1:-}"
  ROOT="${2:-}"
  if ! is_servers_root "$ROOT" || [[ ! -d "$ROOT" ]]; then die "$SERVER_NAME: not a test-server directory: $ROOT"; fi
  SERVER_DIR="$ROOT/$SERVER_NAME"
  SERVER_STATE="$ROOT/$SERVER_NAME.state"
  case "$command" in
    start)
      [[ ! -e "$SERVER_STATE" ]] || die "$SERVER_NAME: already started in $ROOT"
      server_start ;;
    stop) if read_server_state; then server_stop; fi ;;
    alive) read_server_state && server_alive ;;
    crash | revive | env | describe)
      read_server_state || die "$SERVER_NAME: not started in $ROOT"
      "server_$command" ;;
    *) die "$SERVER_NAME: unknown command: $command" ;;
  esac
}
