#!/usr/bin/env bash
# Starts the real application window on the test session's display and checks:
# - its first frame, photographed as soon as the window is mapped, is the page's dark
#   background, not a light surface (saved as SHOTS/window-first-frame.png);
# - the page invokes a command and receives its answer;
# - the page takes this computer for "linux", the platform its pull sources must share (its
#   user agent, read through WebKit's remote inspector on a loopback port of this run);
# - WebKit keeps its own data and cache inside the application's data and cache folders, and
#   makes no folder of its own beside them;
# - the window titled "Varnoth" shows a rendered page (not a blank surface), saved as
#   SHOTS/window-page.png, with the role "main", the 32 x 32 icon and the identifier as its
#   class (the installed desktop entry's StartupWMClass);
# - Ctrl+Q closes the window as its close button does, and the application ends with 0.
# Another program's window titled "Varnoth" (as the user's own copy on a desktop) is open on
# the display all along: the test drives only the window of the process it started, and the
# other window stays open.
#   window_smoke.sh PATH/TO/varnoth SHOTS
set -euo pipefail

exe="$1"
shots="${2:-}"
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run inside scripts/test-session.sh"
  exit 77
fi
# The session's display must still be there: a server that ended (or another session's that
# was shared) would otherwise show up as the application's "cannot open the display".
if [ -n "${VARNOTH_XVFB_PID:-}" ] && ! kill -0 "$VARNOTH_XVFB_PID" 2>/dev/null; then
  echo "FAIL: the test session's Xvfb ($DISPLAY, process $VARNOTH_XVFB_PID) no longer runs; its log:"
  cat "${VARNOTH_XVFB_LOG:-/dev/null}"
  exit 1
fi
if ! xdpyinfo >/dev/null 2>&1; then
  echo "FAIL: the display $DISPLAY does not answer"
  exit 1
fi

work="$(mktemp -d /tmp/vn-window-XXXXXX)"
pid=""
other_pid=""
cleanup() {
  for p in "$pid" "$other_pid"; do
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
  done
  # WebKit's helper processes may still write their shader cache there for a moment after the
  # application has ended: the folder goes once they have.
  for _ in $(seq 100); do
    rm -rf "$work" 2>/dev/null && return
    sleep 0.1
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The other window: as large as the application's smallest, beside where the application's
# window goes, and older than it (so listed before it among the display's windows).
xmessage -name vn-other-window -title Varnoth -geometry 800x600+1450+0 "another program's window titled Varnoth" &
other_pid=$!
other_id="$(timeout 10 xdotool search --sync --classname '^vn-other-window$' | head -n 1)" || true
if [ -z "$other_id" ] || [[ "$(xprop -id "$other_id" WM_NAME)" != *'"Varnoth"' ]]; then
  echo "FAIL: the other window titled Varnoth did not show"
  exit 1
fi

mkdir -p "$work/home" "$work/data" "$work/cache"
inspector="127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" VARNOTH_TRACE_COMMANDS=1 \
  WEBKIT_INSPECTOR_HTTP_SERVER="$inspector" "$exe" >"$work/stdout" 2>"$work/stderr" &
pid=$!

fail() {
  echo "FAIL: $*"
  echo "--- stderr of varnoth:"
  tail -n 40 "$work/stderr"
  exit 1
}

keep() {
  if [ -n "$shots" ]; then mkdir -p "$shots" && cp "$1" "$shots/$2"; fi
}

# The window titled "Varnoth" of the process this test started (by the process id the window
# carries), at its restored size (without a window manager it keeps it): "ID WIDTHxHEIGHT+X+Y",
# or nothing. Another program's window of that title is never taken.
find_window() {
  local id
  for id in $(xdotool search --all --pid "$pid" --name '^Varnoth$' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null |
      awk -v id="$id" '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
                       /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
                       END { if (w >= 800 && h >= 600) printf "%s %dx%d+%d+%d\n", id, w, h, x, y; else exit 1 }' &&
      return 0
  done
  return 0
}

# The first frame: photographed as soon as the window is viewable. Its mean colour must be
# near the page's background #0f1117 (a light default surface has a mean far above it).
first="$work/first.png"
for _ in $(seq 600); do
  read -r id geometry < <(find_window) || true
  if [ -n "${id:-}" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    import -window root -crop "$geometry" +repage "$first" 2>/dev/null && break
  fi
  kill -0 "$pid" 2>/dev/null || fail "varnoth ended before its window was shown"
  sleep 0.02
done
[ -s "$first" ] || fail "no window titled Varnoth was shown within 12 s"
keep "$first" window-first-frame.png
mean="$(convert "$first" -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:)"
read -r red green blue <<<"$mean"
echo "first frame: mean colour $red,$green,$blue"
if [ "$red" -gt 40 ] || [ "$green" -gt 40 ] || [ "$blue" -gt 48 ] || [ "$blue" -lt 10 ]; then
  fail "the first frame is not the page's dark background (mean $red,$green,$blue)"
fi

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

# WebKit's own storage lies inside the application's folders: none in the folders it takes
# by default (named after the program, else "webkitgtk") beside them.
for folder in "$work/data" "$work/cache"; do
  for stray in varnoth webkitgtk; do
    [ ! -e "$folder/$stray" ] || fail "WebKit made $folder/$stray beside the application's folder"
  done
done
[ -d "$work/cache/com.Varnoth.desktop/webkit" ] || fail "WebKit's cache is not in the application's cache folder"

# The window's area shows a rendered page; the window carries the role "main" and the
# 32 x 32 icon.
shot="$work/screen.png"
for _ in $(seq 20); do
  sleep 0.5
  read -r id geometry < <(find_window) || true
  [ -n "${geometry:-}" ] || continue
  import -window root -crop "$geometry" +repage "$shot" 2>/dev/null || continue
  colors="$(convert "$shot" -format '%k' info:)"
  if [ "$colors" -ge 16 ]; then
    role="$(xprop -id "$id" WM_WINDOW_ROLE)"
    icon="$(xprop -id "$id" _NET_WM_ICON)"
    class="$(xprop -id "$id" WM_CLASS)"
    [[ "$role" == *'"main"'* ]] || fail "the window's role is not \"main\": $role"
    # The class that the installed desktop entry names as its StartupWMClass.
    [[ "$class" == *'= "com.Varnoth.desktop", "com.Varnoth.desktop"' ]] || fail "the window's class is not the identifier: $class"
    [[ "$icon" == *"Icon (32 x 32)"* ]] || fail "the window has no 32 x 32 icon"
    keep "$shot" window-page.png
    echo "window $geometry, $colors colours: page rendered"
    rendered=1
    break
  fi
done
[ -n "${rendered:-}" ] || fail "no rendered window titled Varnoth (geometry: ${geometry:-none}, ${colors:-0} colours)"

# Ctrl+Q, typed into the focused window, ends the application as closing the window does.
xdotool windowfocus --sync "$id" || fail "cannot focus the window"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not end the application within 10 s"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" -eq 0 ] || fail "the application ended with $code after Ctrl+Q"
! xwininfo -id "$id" >/dev/null 2>&1 || fail "the window is still shown after Ctrl+Q"
echo "Ctrl+Q: the window closed and the application ended with 0"
kill -0 "$other_pid" 2>/dev/null && xwininfo -id "$other_id" >/dev/null 2>&1 ||
  fail "the other program's window titled Varnoth did not stay open"
echo "the other window titled Varnoth stayed open"
