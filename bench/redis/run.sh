#!/usr/bin/env bash
# One page of 100 string keys through the harness (get_rows: SCAN, then GET
# and TTL per key) against redis-cli doing the same SCAN/GET/TTL work on one
# connection, repeated; prints both times and their ratio (aim <= 1.5).
# Needs the test servers: tests/servers.sh start; source build/test-servers.env
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${OSTREL_TEST_REDIS_PORT:?start the test servers and source their environment}"
rounds="${ROUNDS:-50}"
cli=(redis-cli --no-auth-warning -h 127.0.0.1 -p "$OSTREL_TEST_REDIS_PORT" --user "$OSTREL_TEST_REDIS_USER"
  --pass "$OSTREL_TEST_REDIS_PASSWORD" -n 3)
"${cli[@]}" FLUSHDB >/dev/null
for i in $(seq -w 1 100); do echo "SET bench:$i value-$i"; done | "${cli[@]}" >/dev/null

config=$(printf '{"id":"b","name":"b","driver":"redis","host":"127.0.0.1","port":%s,"username":"%s","password":"%s"}' \
  "$OSTREL_TEST_REDIS_PORT" "$OSTREL_TEST_REDIS_USER" "$OSTREL_TEST_REDIS_PASSWORD")
now() { date +%s%N; }

# The harness: connect once, then the pages one after another, each reply
# awaited before the next request.
coproc HARNESS { build/tests/ostrel_harness; }
ask() {
  echo "$1" >&"${HARNESS[1]}"
  local reply
  read -r reply <&"${HARNESS[0]}"
  [[ "$reply" == *'"ok":true'* ]] || { echo "harness: $reply" >&2; exit 1; }
}
ask "{\"id\":0,\"cmd\":\"connect\",\"args\":{\"config\":$config}}"
start=$(now)
for round in $(seq 1 "$rounds"); do
  ask '{"id":1,"cmd":"get_rows","args":{"connectionId":"b","database":"3","table":"string","limit":100,"offset":0}}'
done
harness_ns=$(($(now) - start))
exec {HARNESS[1]}>&-

# redis-cli: the same commands, read from its input, one process per page.
cli_ns=0
for round in $(seq 1 "$rounds"); do
  start=$(now)
  keys=$("${cli[@]}" SCAN 0 MATCH '*' COUNT 200 TYPE string | tail -n +2)
  for key in $keys; do echo "GET $key"; echo "TTL $key"; done | "${cli[@]}" >/dev/null
  cli_ns=$((cli_ns + $(now) - start))
done

awk -v h="$harness_ns" -v c="$cli_ns" -v n="$rounds" 'BEGIN {
  printf "one page of 100 string keys, %d rounds\n", n
  printf "  harness (connection, SCAN, GET and TTL): %.2f ms per page\n", h / n / 1e6
  printf "  redis-cli (SCAN, then GET and TTL):     %.2f ms per page\n", c / n / 1e6
  printf "  ratio harness / redis-cli: %.2f (aim <= 1.5)\n", h / c
}'
