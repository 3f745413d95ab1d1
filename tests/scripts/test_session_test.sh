#!/usr/bin/env bash
# The test session's display (scripts/test-session.sh), beside another X server:
# - with a server already on the number a new session would take first, the session starts
#   a server of its own on another number, leaves the other one's socket alone, and keeps
#   its display when the other server ends;
# - a session whose server ends during the run fails and keeps the server's log.
#   test_session_test.sh PATH/TO/scripts/test-session.sh
set -euo pipefail

session_script="$1"
command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null || { echo "no Xvfb or xdpyinfo"; exit 77; }

work="$(mktemp -d /tmp/vn-session-test-XXXXXX)"
other=""
cleanup() {
  [ -z "$other" ] || kill "$other" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Another server, started as another session's would be, on the first number free here.
Xvfb -displayfd 3 -nolisten tcp -nolisten unix 3>"$work/other-display" >"$work/other.log" 2>&1 &
other=$!
for _ in $(seq 100); do grep -q '^[0-9]' "$work/other-display" 2>/dev/null && break; sleep 0.1; done
taken=":$(cat "$work/other-display")"
DISPLAY="$taken" xdpyinfo >/dev/null || fail "the other server on $taken does not answer"
echo "another X server on $taken (process $other)"

# Inside its session: its display, whether it answers before and after the other server
# ends, and whether its server made a socket or lock in the shared /tmp.
cat >"$work/inside.sh" <<'INSIDE'
set -u
echo "display=$DISPLAY"
echo "pid=${VARNOTH_XVFB_PID:-}"
xdpyinfo >/dev/null 2>&1 && echo "answers=yes" || echo "answers=no"
kill "$1"
sleep 0.5
xdpyinfo >/dev/null 2>&1 && echo "still=yes" || echo "still=no"
n="${DISPLAY#:}"
[ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && echo "shared=yes" || echo "shared=no"
INSIDE
env -u DISPLAY -u VARNOTH_XVFB_PID -u VARNOTH_XVFB_LOG TMPDIR="$work" \
  dbus-run-session -- bash "$session_script" bash "$work/inside.sh" "$other" >"$work/inside.out" 2>"$work/inside.err" ||
  { cat "$work/inside.err"; fail "the session beside another server failed"; }
other=""
cat "$work/inside.out"
grep -q '^pid=[0-9]' "$work/inside.out" || fail "the session started no server of its own"
grep -q '^answers=yes$' "$work/inside.out" || fail "the session's display does not answer"
# (In a network namespace of its own the session may take the same number: its abstract
# socket is its own there.)
grep -q '^still=yes$' "$work/inside.out" || fail "the session lost its display when the other server ended: it shared $taken"
grep -q '^shared=no$' "$work/inside.out" || fail "the session's server made a socket or lock in /tmp"

# A server that ends during the run fails the run, and its log is kept and named.
status=0
env -u DISPLAY -u VARNOTH_XVFB_PID -u VARNOTH_XVFB_LOG TMPDIR="$work" \
  dbus-run-session -- bash "$session_script" bash -c 'kill "$VARNOTH_XVFB_PID"; sleep 0.5' 2>"$work/ended.err" || status=$?
cat "$work/ended.err"
[ "$status" -ne 0 ] || fail "a session whose X server ended during the run passed"
grep -q 'ended during the run' "$work/ended.err" || fail "the session did not say that its X server ended"
log="$(sed -n 's/.*its log is \(.*\)$/\1/p' "$work/ended.err")"
[ -n "$log" ] && [ -f "$log" ] || fail "the ended server's log was not kept"
echo "PASS"
