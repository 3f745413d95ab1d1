#!/usr/bin/env bash
# Runs a command inside the session the tests need: a private D-Bus session bus with an
# unlocked gnome-keyring (the Secret Service), and a virtual X display. Used through
#   dbus-run-session -- scripts/test-session.sh COMMAND...
set -euo pipefail

# Every test runs in a network namespace of its own with only lo (up), so that nothing a test
# starts, the application's mDNS responder and transfer server included, can send a packet
# out of this machine's interfaces. Needs root; elsewhere the tests run as they are.
if [ -z "${VARNOTH_TEST_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  export VARNOTH_TEST_NETNS=1
  exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

# A throw-away keyring in a folder of its own.
export XDG_DATA_HOME="$(mktemp -d /tmp/vn-session-XXXXXX)"
export XDG_RUNTIME_DIR="$XDG_DATA_HOME/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test-session\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

# Nothing a test starts may reach the built-in cloud address off this machine: a test that
# needs the service starts the stand-in and points the application at it itself.
export Varnoth_API_BASE_URL="${Varnoth_API_BASE_URL:-http://127.0.0.1:9}"

if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi

status=0
"$@" || status=$?
[ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
rm -rf "$XDG_DATA_HOME"
exit "$status"
