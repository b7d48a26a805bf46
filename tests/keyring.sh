#!/usr/bin/env bash
# Starts a Secret Service (gnome-keyring's secrets component) on the current
# D-Bus session bus, with its login keyring unlocked, and waits until the
# service answers. Run it inside dbus-run-session, with a throw-away HOME (or
# XDG_DATA_HOME): the keyring files land under it. The daemon ends with the
# session bus.
#
#   dbus-run-session -- bash -c 'tests/keyring.sh && OSTREL_TEST_KEYRING=1 build/tests/ostrel_tests'
set -euo pipefail

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  echo "keyring.sh: no D-Bus session bus; run it under dbus-run-session" >&2
  exit 1
fi

# A test-only keyring: the password protects nothing of value.
password="${OSTREL_TEST_KEYRING_PASSWORD:-ostrel-test}"
printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null

service_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}

for _ in $(seq 1 100); do
  if service_up; then exit 0; fi
  sleep 0.1
done
echo "keyring.sh: the Secret Service did not appear on the session bus" >&2
exit 1
