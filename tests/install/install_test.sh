#!/usr/bin/env bash
# `cmake --install` as a Linux system takes it: installs BUILD_DIR's rules, from a folder of the
# test's own (BUILD_DIR's install manifest, the user's own install, stays as it was), into a
# temporary DESTDIR and checks
# - the file list: the executable, the desktop entry and the AppStream metainfo named after the
#   identifier, the bundle's icons in the hicolor theme at their sizes;
# - the desktop entry and the metainfo with Debian's validators, and the entry's keys (its
#   executable follows the prefix given to `cmake --install`);
# - that installing writes nothing into the source or build tree, BUILD_DIR's install manifest
#   and DESTDIR record included;
# - `--strip` installs an executable without debug information, and scripts/uninstall.sh (the
#   README's uninstall line) removes every installed file; after an install with DESTDIR it
#   removes the staged files and leaves the real prefix's alone;
# - that the installed executable runs outside the source and build trees: started with
#   --bridge from an empty folder, it serves the embedded page and answers a command, and
#   without Varnoth_API_BASE_URL it addresses the service's default address.
#   install_test.sh BUILD_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/vn-install-XXXXXX)"
. "$(dirname "$0")/install_rules.sh"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

id="com.Varnoth.desktop"
root="$work/root"
source_tree="$(cd "$(dirname "$0")/../.." && pwd)"
rules="$work/rules"
copy_install_rules "$build" "$rules"
# What the user's last install left in BUILD_DIR: its manifest and DESTDIR record, or none.
own_record() {
  local name
  for name in install_manifest.txt install_destdir.txt; do
    if [ -e "$build/$name" ]; then echo "$name $(stat -c '%Y' "$build/$name") $(sha256sum <"$build/$name")"; else echo "$name none"; fi
  done
}
record_before="$(own_record)"
touch "$work/before-install"
sleep 1
DESTDIR="$root" cmake --install "$rules" --prefix /usr/local >"$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"
# The entry is written at install time: straight to its destination.
written="$(find "$source_tree" "$build" -name '*.desktop' -newer "$work/before-install" -print 2>/dev/null)"
[ -z "$written" ] || fail "cmake --install wrote into the source or build tree: $written"

expected="$(printf '%s\n' \
  "/usr/local/bin/varnoth" \
  "/usr/local/share/applications/$id.desktop" \
  "/usr/local/share/icons/hicolor/128x128/apps/$id.png" \
  "/usr/local/share/icons/hicolor/128x128@2/apps/$id.png" \
  "/usr/local/share/icons/hicolor/32x32/apps/$id.png" \
  "/usr/local/share/metainfo/com.varnoth.desktop.metainfo.xml" | sort)"
actual="$(cd "$root" && find . -type f | sed 's#^\.##' | sort)"
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
[ -x "$root/usr/local/bin/varnoth" ] || fail "the installed executable is not executable"

# Each icon at the size its folder names.
for size in 32 128; do
  identify -format '%wx%h' "$root/usr/local/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -qx "${size}x${size}" ||
    fail "the ${size}x${size} icon has another size"
done
identify -format '%wx%h' "$root/usr/local/share/icons/hicolor/128x128@2/apps/$id.png" | grep -qx 256x256 ||
  fail "the 128x128@2 icon is not 256 x 256 pixels"

entry="$root/usr/local/share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
metainfo="$root/usr/local/share/metainfo/com.varnoth.desktop.metainfo.xml"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo"
else
  appstream-util validate-relax --nonet "$metainfo" || fail "appstream-util refused the metainfo"
fi

key() { sed -n "s/^$1=//p" "$2"; }
[ "$(key Name "$entry")" = "Varnoth" ] || fail "Name is not Varnoth"
[ "$(key Exec "$entry")" = "/usr/local/bin/varnoth" ] || fail "Exec is not the installed executable"
[ "$(key TryExec "$entry")" = "/usr/local/bin/varnoth" ] || fail "TryExec is not the installed executable"
[ "$(key Icon "$entry")" = "$id" ] || fail "Icon is not the identifier"
[ "$(key StartupWMClass "$entry")" = "$id" ] || fail "StartupWMClass is not the identifier"
categories=";$(key Categories "$entry")"
[[ "$categories" == *";AudioVideo;"* && "$categories" == *";Audio;"* ]] || fail "Categories lack AudioVideo and Audio"

# Another prefix: the entry names the executable there.
DESTDIR="$work/opt" cmake --install "$rules" --prefix /opt/varnoth >/dev/null
[ "$(key Exec "$work/opt/opt/varnoth/share/applications/$id.desktop")" = "/opt/varnoth/bin/varnoth" ] ||
  fail "the entry does not follow --prefix"
[ -x "$work/opt/opt/varnoth/bin/varnoth" ] || fail "no executable under --prefix"

# Stripped when asked; then the uninstall script takes every installed file away.
readelf -S "$root/usr/local/bin/varnoth" | grep -q '\.debug_info' || fail "the plain install has no debug information to strip"
cmake --install "$rules" --prefix "$work/stripped" --strip >/dev/null || fail "cmake --install --strip failed"
! readelf -S "$work/stripped/bin/varnoth" | grep -q '\.debug_info' || fail "--strip left the debug information in"
[ "$(grep -c "" "$rules/install_manifest.txt")" -eq 6 ] || fail "the manifest does not list the six installed files"
uninstall() { (cd "$source_tree" && bash scripts/uninstall.sh "$rules") >"$work/uninstall.log" || fail "uninstall.sh failed"; }
uninstall
left="$(find "$work/stripped" -type f)"
[ -z "$left" ] || fail "the uninstall script left files: $left"

# A staged install (DESTDIR) over a real one at the same prefix: the uninstall takes the
# staged files away and leaves the real ones.
cmake --install "$rules" --prefix "$work/real" >/dev/null
DESTDIR="$work/stage" cmake --install "$rules" --prefix "$work/real" >/dev/null
[ "$(find "$work/stage" -type f | wc -l)" -eq 6 ] || fail "the staged install did not write its six files"
uninstall
left="$(find "$work/stage" -type f)"
[ -z "$left" ] || fail "the uninstall after a DESTDIR install left staged files: $left"
[ "$(find "$work/real" -type f | wc -l)" -eq 6 ] || fail "the uninstall after a DESTDIR install removed files of the real prefix"
[ "$(own_record)" = "$record_before" ] || fail "the test changed the install record of $build:"$'\n'"$(own_record)"

# The installed executable, from an empty folder, with folders of its own, on a port the
# system picks as it listens (a port found free first may be taken by another test before).
mkdir -p "$work/run" "$work/home" "$work/data" "$work/cache"
(cd "$work/run" && exec env -u Varnoth_API_BASE_URL HOME="$work/home" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" "$root/usr/local/bin/varnoth" --bridge 127.0.0.1:0 \
  >"$work/stdout" 2>"$work/stderr") &
pid=$!
address=""
for _ in $(seq 100); do
  address="$(sed -n 's/^bridge listening on //p' "$work/stdout")"
  [ -n "$address" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the installed executable ended: $(tail -n 20 "$work/stderr")"
  sleep 0.1
done
[ -n "$address" ] || fail "the installed executable printed no bridge address"
base="${address%%/#token=*}"
token="${address##*#token=}"
invoke() { curl -s --max-time 60 -X POST -H "X-Bridge-Token: $token" -H 'Content-Type: application/json' -d '{}' "$base/invoke/$1"; }

curl -s --max-time 10 "$base/" | grep -q '<div id="root"></div>' || fail "the embedded page is not served"
info="$(invoke get_current_machine_info)"
[[ "$info" == '{"ok":["'* ]] || fail "get_current_machine_info answered: $info"

# Without a base URL set, the version check goes to the service's default address. Only
# inside the test session's own network namespace, where nothing leaves this machine.
if [ -n "${VARNOTH_TEST_NETNS:-}" ]; then
  version="$(invoke check_app_version)"
  [[ "$version" == *'for url (https://api.varnoth.app/'* ]] || fail "the version check did not address the default service: $version"
fi
echo "installed: $(echo "$actual" | wc -l) files; the installed executable answered from $work/run"
