#!/usr/bin/env bash
# Runs a command inside the session the tests need: a private D-Bus session bus with an
# unlocked gnome-keyring (the Secret Service), and a virtual X display. Used through
#   dbus-run-session -- scripts/test-session.sh COMMAND...
set -euo pipefail

# Every test runs in a network namespace of its own with only lo (up), so that nothing a test
# starts, the application's mDNS responder and transfer server included, can send a packet
# out of this machine's interfaces. VARNOTH_TEST_NETNS=1 says that the run is inside one.
# Without one (not root, or unshare refused) the run says so first, and every test that would
# send multicast or listen on the LAN port skips with that reason: the C++ tests through
# test::private_network(), the browser flows through presenceSkip (tests/e2e/lan.mjs).
if [ -z "${VARNOTH_TEST_NETNS:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    reason="not root"
  elif ! unshare -n true 2>/dev/null; then
    reason="unshare -n failed"
  else
    export VARNOTH_TEST_NETNS=1
    exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
  fi
  echo "test-session: no network namespace of its own ($reason): the tests that send multicast" \
    "or listen on the LAN port 17847 are skipped" >&2
fi

# The tests that run node (the browser tests, the window test's inspector client) take the
# page's own Node.js.
. "$(dirname "$0")/node-path.sh"

# A throw-away keyring in a folder of its own. The sign-in tests need it: when it does not
# start, the run fails here instead of letting them skip.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "test-session: no D-Bus session bus: run inside dbus-run-session" >&2
  exit 1
fi
export XDG_DATA_HOME="$(mktemp -d /tmp/vn-session-XXXXXX)"
export XDG_RUNTIME_DIR="$XDG_DATA_HOME/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
if ! keyring="$(printf 'test-session\n' | gnome-keyring-daemon --unlock --components=secrets)"; then
  echo "test-session: gnome-keyring-daemon failed to start" >&2
  rm -rf "$XDG_DATA_HOME"
  exit 1
fi
eval "$keyring"
export GNOME_KEYRING_CONTROL
# The daemon claims its name on the bus shortly after it returns: wait up to 10 s for it.
secrets_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do secrets_on_bus && break; sleep 0.1; done
if ! secrets_on_bus; then
  echo "test-session: the keyring started but no Secret Service answers on the session bus" >&2
  rm -rf "$XDG_DATA_HOME"
  exit 1
fi

# Nothing a test starts may reach the built-in cloud address off this machine: a test that
# needs the service starts the stand-in and points the application at it itself.
export Varnoth_API_BASE_URL="${Varnoth_API_BASE_URL:-http://127.0.0.1:9}"

# A virtual display of the session's own. Xvfb picks a free display number itself and writes
# it once it accepts clients (-displayfd). It listens on the abstract socket only: no socket
# file or lock in the shared /tmp, so that inside this run's own network namespace, where no
# other server's abstract socket is seen, the number it takes can never replace another
# server's /tmp/.X11-unix socket; outside one, the abstract socket already in use is skipped.
# It never resets (-noreset): by default a server resets once its last client has gone, and a
# window test that connects in that moment is refused ("the display does not answer").
# Its output is kept in VARNOTH_XVFB_LOG; the window tests check that it still runs (VARNOTH_XVFB_PID).
xvfb_log=""
if [ -z "${DISPLAY:-}" ]; then
  xvfb_log="$(mktemp "${TMPDIR:-/tmp}/vn-xvfb-XXXXXX.log")"
  number="$XDG_DATA_HOME/display"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -nolisten unix -noreset 3>"$number" >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    grep -q '^[0-9][0-9]*$' "$number" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^[0-9][0-9]*$' "$number" 2>/dev/null; then
    echo "test-session: Xvfb did not start a display within 10 s; its log ($xvfb_log):" >&2
    cat "$xvfb_log" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$XDG_DATA_HOME"
    exit 1
  fi
  export DISPLAY=":$(cat "$number")" VARNOTH_XVFB_PID="$xvfb_pid" VARNOTH_XVFB_LOG="$xvfb_log"
  echo "test-session: display $DISPLAY (Xvfb $xvfb_pid, log $xvfb_log)" >&2
fi

status=0
"$@" || status=$?
if [ -n "${xvfb_pid:-}" ]; then
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "test-session: Xvfb ($DISPLAY) ended during the run; its log is $xvfb_log" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  # The log stays for a run that failed.
  [ "$status" -ne 0 ] || rm -f "$xvfb_log"
fi
rm -rf "$XDG_DATA_HOME"
exit "$status"
