#!/usr/bin/env bash
# Starts the real application window on the test session's display, waits until the page has
# invoked a command and received its answer, reads the page's user agent through WebKit's remote
# inspector (on a loopback port of this run) and checks that the page takes this computer for
# "linux", the platform its pull sources must share, and checks that the window titled
# "Varnoth" shows a rendered page (not a blank surface).
#   window_smoke.sh PATH/TO/varnoth
set -euo pipefail

exe="$1"
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run inside scripts/test-session.sh"
  exit 77
fi

work="$(mktemp -d /tmp/vn-window-XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/data"
inspector="127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
HOME="$work/home" XDG_DATA_HOME="$work/data" VARNOTH_TRACE_COMMANDS=1 WEBKIT_INSPECTOR_HTTP_SERVER="$inspector" \
  "$exe" >"$work/stdout" 2>"$work/stderr" &
pid=$!

fail() {
  echo "FAIL: $*"
  echo "--- stderr of varnoth:"
  tail -n 40 "$work/stderr"
  exit 1
}

# The page asks for the local settings as soon as it has loaded.
for _ in $(seq 120); do
  grep -q '^\[shell\] load_settings: ' "$work/stderr" && break
  kill -0 "$pid" 2>/dev/null || fail "varnoth ended before the page invoked a command"
  sleep 0.5
done
grep -q '^\[shell\] load_settings: ' "$work/stderr" || fail "no command round trip within 60 s"

# The page's platform rule: "darwin" for a user agent naming Macintosh or Mac OS X, else
# "linux" for one naming Linux.
agent="$(node --no-warnings --experimental-websocket "$(dirname "$0")/page_user_agent.mjs" "$inspector" varnoth://)" ||
  fail "cannot read the page's user agent"
echo "user agent: $agent"
if [[ "$agent" =~ Macintosh|Mac\ OS\ X ]] || ! [[ "$agent" =~ Linux ]]; then
  fail "the page would not take this computer for linux: $agent"
fi

# Find the toplevel window titled "Varnoth" (without a window manager it keeps its restored
# size), photograph the screen and check the window's area shows a rendered page; the window
# carries the role "main" and the 32 x 32 icon.
shot="$work/screen.png"
for _ in $(seq 20); do
  sleep 0.5
  read -r id geometry < <(xwininfo -root -tree |
    awk '/"Varnoth": \(/ { split($0, a, ")"); split(a[2], g, " "); split(g[1], s, "x"); split(s[2], h, "+");
                             if (s[1] >= 800 && h[1] >= 600) { print $1, g[1]; exit } }') || true
  [ -n "$geometry" ] || continue
  import -window root "$shot" 2>/dev/null || continue
  colors="$(convert "$shot" -crop "$geometry" +repage -format '%k' info:)"
  if [ "$colors" -ge 16 ]; then
    role="$(xprop -id "$id" WM_WINDOW_ROLE)"
    icon="$(xprop -id "$id" _NET_WM_ICON)"
    [[ "$role" == *'"main"'* ]] || fail "the window's role is not \"main\": $role"
    [[ "$icon" == *"Icon (32 x 32)"* ]] || fail "the window has no 32 x 32 icon"
    echo "window $geometry, $colors colours: page rendered"
    exit 0
  fi
done
fail "no rendered window titled Varnoth (geometry: ${geometry:-none}, ${colors:-0} colours)"
