#!/usr/bin/env bash
# scripts/uninstall.sh (the README's uninstall line) against a user's install, from a build
# folder of the test's own (BUILD_DIR's install rules copied) standing for the user's build:
# - a real install, into a prefix of the test's own standing for /usr/local, then the install
#   test run from that build: the build's manifest still lists the real install, and the
#   uninstall removes its six files;
# - an install whose folders were changed afterwards: a folder made a link to another place,
#   one writable by every user, one of another user (as root): the file below each is left
#   alone and named, nothing is removed where the link leads, the other files go, and the
#   uninstall fails.
#   uninstall_test.sh BUILD_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source_tree="$(cd "$here/../.." && pwd)"
work="$(mktemp -d /tmp/vn-uninstall-XXXXXX)"
trap 'rm -rf "$work"' EXIT
. "$here/install_rules.sh"
fail() {
  echo "FAIL: $*"
  exit 1
}

user="$work/user-build"
copy_install_rules "$build" "$user"
uninstall() { (cd "$source_tree" && bash scripts/uninstall.sh "$user"); }

# The real install, then the install test from the same build.
cmake --install "$user" --prefix "$work/usr/local" >/dev/null
cp "$user/install_manifest.txt" "$work/real-manifest"
bash "$here/install_test.sh" "$user" >"$work/install-test.log" 2>&1 ||
  fail "the install test failed: $(tail -n 20 "$work/install-test.log")"
cmp -s "$user/install_manifest.txt" "$work/real-manifest" ||
  fail "after the install test the manifest lists:"$'\n'"$(cat "$user/install_manifest.txt")"
[ ! -s "$user/install_destdir.txt" ] || fail "after the install test the DESTDIR record reads $(cat "$user/install_destdir.txt")"
uninstall >"$work/uninstall.log" 2>&1 || fail "the uninstall failed: $(cat "$work/uninstall.log")"
[ "$(grep -c '^removed ' "$work/uninstall.log")" -eq 6 ] || fail "the uninstall did not remove six files: $(cat "$work/uninstall.log")"
left="$(find "$work/usr/local" -type f)"
[ -z "$left" ] || fail "the uninstall left files of the real install: $left"

# Folders on the way that the install did not make so. Each case: the folder below the
# prefix, how it is changed, the words naming it, the listed file below it, which stays.
prefix="$work/changed"
cmake --install "$user" --prefix "$prefix" >/dev/null
mkdir -p "$work/elsewhere"
echo "not the install's" >"$work/elsewhere/com.Varnoth.desktop.desktop"
cases=(
  "share/applications|link|is a link|com.Varnoth.desktop.desktop"
  "share/icons/hicolor/32x32/apps|world-writable|is writable by every user|com.Varnoth.desktop.png"
)
removed=(bin/varnoth share/icons/hicolor/128x128/apps/com.Varnoth.desktop.png
  share/icons/hicolor/128x128@2/apps/com.Varnoth.desktop.png)
if [ "$(id -u)" -eq 0 ]; then
  cases+=("share/metainfo|other-user|belongs to user 65534|com.varnoth.desktop.metainfo.xml")
else
  removed+=(share/metainfo/com.varnoth.desktop.metainfo.xml)
fi
for c in "${cases[@]}"; do
  IFS='|' read -r folder change _ _ <<<"$c"
  case "$change" in
    link) rm -rf "${prefix:?}/$folder" && ln -s "$work/elsewhere" "$prefix/$folder" ;;
    world-writable) chmod o+w "$prefix/$folder" ;;
    other-user) chown 65534 "$prefix/$folder" ;;
  esac
done
status=0
uninstall >"$work/changed.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the uninstall passed with files left alone: $(cat "$work/changed.log")"
[ "$(cat "$work/elsewhere/com.Varnoth.desktop.desktop")" = "not the install's" ] ||
  fail "the uninstall removed a file through a folder link"
for c in "${cases[@]}"; do
  IFS='|' read -r folder _ words file <<<"$c"
  grep -qxF -- "uninstall.sh: left alone: $prefix/$folder/$file ($prefix/$folder $words)" "$work/changed.log" ||
    fail "the uninstall did not name $folder/$file ($words): $(cat "$work/changed.log")"
  [ -e "$prefix/$folder/$file" ] || fail "the uninstall removed $folder/$file ($words)"
done
for file in "${removed[@]}"; do
  [ ! -e "$prefix/$file" ] || fail "the uninstall left $file, whose way is the install's: $(cat "$work/changed.log")"
done
echo "PASS: the install test kept the user's manifest; the uninstall removed its six files, and nothing below a changed folder"
