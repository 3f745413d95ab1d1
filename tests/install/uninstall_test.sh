#!/usr/bin/env bash
# scripts/uninstall.sh (the README's uninstall line) against a user's install, from a build
# folder of the test's own (BUILD_DIR's install rules copied) standing for the user's build:
# - a real install, into a prefix of the test's own standing for a /usr/local that is root's
#   link to another volume, then the install test run from that build: the build's manifest
#   still lists the real install, and the uninstall removes its six files;
# - a user's install into a prefix of its own (as root: run as a user without root), with a
#   HOME reached through root's link, the prefix ~/.local a folder or the user's own link:
#   the README's install and uninstall lines, and the uninstall removes the six files;
# - an install whose folders were changed afterwards: a folder made a link of another user
#   (as root), one made a link in a folder that others may write, one writable by every user,
#   one of another user (as root): the file below each is left alone and named, nothing is
#   removed where a link leads, the other files go, and the uninstall fails.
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
mkdir -p "$work/usr" "$work/volume/local"
ln -s ../volume/local "$work/usr/local"
cmake --install "$user" --prefix "$work/usr/local" >/dev/null
cp "$user/install_manifest.txt" "$work/real-manifest"
bash "$here/install_test.sh" "$user" >"$work/install-test.log" 2>&1 ||
  fail "the install test failed: $(tail -n 20 "$work/install-test.log")"
cmp -s "$user/install_manifest.txt" "$work/real-manifest" ||
  fail "after the install test the manifest lists:"$'\n'"$(cat "$user/install_manifest.txt")"
[ ! -s "$user/install_destdir.txt" ] || fail "after the install test the DESTDIR record reads $(cat "$user/install_destdir.txt")"
uninstall >"$work/uninstall.log" 2>&1 || fail "the uninstall failed: $(cat "$work/uninstall.log")"
[ "$(grep -c '^removed ' "$work/uninstall.log")" -eq 6 ] || fail "the uninstall did not remove six files: $(cat "$work/uninstall.log")"
left="$(find "$work/usr/local/" -type f)"
[ -z "$left" ] || fail "the uninstall left files of the real install: $left"

# A user's own install, the README's lines run as that user from a project folder of its own:
# its build (install rules of its own) and the uninstall script. As root, a user without root
# and without an account; HOME is root's link to the user's folder on another volume.
if [ "$(id -u)" -eq 0 ]; then
  uid=61000
  while getent passwd "$uid" >/dev/null; do uid=$((uid + 1)); done
  as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; }
else
  as_user() { "$@"; }
fi
mkdir -p "$work/home" "$work/volume/home/user/varnoth/scripts"
ln -s ../volume/home/user "$work/home/user"
copy_install_rules "$build" "$work/volume/home/user/varnoth/build"
cp "$source_tree/scripts/uninstall.sh" "$work/volume/home/user/varnoth/scripts/"
if [ "$(id -u)" -eq 0 ]; then chmod 755 "$work" && chown -R "$uid:$uid" "$work/volume/home/user"; fi
# (With the argument "link", ~/.local is made the user's own link to a folder of its own first.)
own_prefix='cd ~/varnoth && { [ "$1" != link ] || { mkdir -p ~/data/local && ln -s data/local ~/.local; }; } &&
  cmake --install build --strip --prefix ~/.local >/dev/null && bash scripts/uninstall.sh'
for prefix in folder link; do
  rm -rf "$work/volume/home/user/.local" "$work/volume/home/user/data"
  as_user env HOME="$work/home/user" bash -c "$own_prefix" own_prefix "$prefix" >"$work/own.log" 2>&1 ||
    fail "the uninstall after an install into ~/.local ($prefix) failed: $(cat "$work/own.log")"
  [ "$(grep -c '^removed ' "$work/own.log")" -eq 6 ] ||
    fail "the uninstall after an install into ~/.local ($prefix) did not remove six files: $(cat "$work/own.log")"
  left="$(find "$work/volume/home/user/.local/" -type f)"
  [ -z "$left" ] || fail "the uninstall left files of the install into ~/.local ($prefix): $left"
done

# Folders on the way that the install did not make so. Each case: the folder below the
# prefix, how it is changed, the words naming it, the listed file below it, which stays.
prefix="$work/changed"
cmake --install "$user" --prefix "$prefix" >/dev/null
mkdir -p "$work/elsewhere"
for file in com.Varnoth.desktop.desktop com.Varnoth.desktop.png; do echo "not the install's" >"$work/elsewhere/$file"; done
cases=(
  "share/icons/hicolor/128x128@2/apps|link-in-group-writable|is a link in a folder others may write|com.Varnoth.desktop.png"
  "share/icons/hicolor/32x32/apps|world-writable|is writable by every user|com.Varnoth.desktop.png"
)
removed=(bin/varnoth share/icons/hicolor/128x128/apps/com.Varnoth.desktop.png)
if [ "$(id -u)" -eq 0 ]; then
  cases+=("share/applications|other-user-link|is a link of user 65534|com.Varnoth.desktop.desktop"
    "share/metainfo|other-user|belongs to user 65534|com.varnoth.desktop.metainfo.xml")
else
  removed+=(share/applications/com.Varnoth.desktop.desktop share/metainfo/com.varnoth.desktop.metainfo.xml)
fi
for c in "${cases[@]}"; do
  IFS='|' read -r folder change _ _ <<<"$c"
  case "$change" in
    other-user-link) rm -rf "${prefix:?}/$folder" && ln -s "$work/elsewhere" "$prefix/$folder" && chown -h 65534 "$prefix/$folder" ;;
    link-in-group-writable)
      rm -rf "${prefix:?}/$folder" && ln -s "$work/elsewhere" "$prefix/$folder" && chmod g+w "$(dirname "$prefix/$folder")" ;;
    world-writable) chmod o+w "$prefix/$folder" ;;
    other-user) chown 65534 "$prefix/$folder" ;;
  esac
done
status=0
uninstall >"$work/changed.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the uninstall passed with files left alone: $(cat "$work/changed.log")"
for file in com.Varnoth.desktop.desktop com.Varnoth.desktop.png; do
  [ "$(cat "$work/elsewhere/$file")" = "not the install's" ] || fail "the uninstall removed $file through a link"
done
for c in "${cases[@]}"; do
  IFS='|' read -r folder _ words file <<<"$c"
  grep -qxF -- "uninstall.sh: left alone: $prefix/$folder/$file ($prefix/$folder $words)" "$work/changed.log" ||
    fail "the uninstall did not name $folder/$file ($words): $(cat "$work/changed.log")"
  [ -e "$prefix/$folder/$file" ] || fail "the uninstall removed $folder/$file ($words)"
done
for file in "${removed[@]}"; do
  [ ! -e "$prefix/$file" ] || fail "the uninstall left $file, whose way is the install's: $(cat "$work/changed.log")"
done
echo "PASS: the install test kept the user's manifest; the uninstall removed its six files (through root's and the user's own links too), and nothing below a changed folder"
