#!/usr/bin/env bash
# Removes the files that the last `cmake --install` of a build wrote: those its install
# manifest lists, below the DESTDIR that install was given (kept beside the manifest). The
# emptied folders stay.
# Only the listed files themselves go, never what a link on their way leads to: a file is
# removed only when every folder on its way is one an install makes or finds there, a real
# folder (no link) owned by root or by the user who runs this, writable by others only when
# sticky (as /tmp is). A listed file whose way fails that is left alone and named, and the
# run then fails.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/uninstall.sh [BUILD_DIR]

Removes the files that the last `cmake --install` from BUILD_DIR (default: build) wrote, as
its install manifest (BUILD_DIR/install_manifest.txt) lists them, below that install's
DESTDIR. Run it as the user who installed (su -c '...' after an install as root). The
emptied folders stay; a file reached through a folder link or a folder of another user is
left alone and named.
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) printf 'uninstall.sh: unknown option %s\n\n' "$1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { printf 'uninstall.sh: one build folder at most\n\n' >&2; usage >&2; exit 2; }

build="${1:-build}"
manifest="$build/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  echo "uninstall.sh: no $manifest: nothing was installed from this build" >&2
  exit 1
fi
destdir=""
[ ! -f "$build/install_destdir.txt" ] || destdir="$(cat "$build/install_destdir.txt")"

me="$(id -u)"
# Why a folder on FILE's way is not one to remove through; nothing when each is. A folder that
# is missing ends the walk: there is no file to remove.
way_refused() {
  local file="$1" folder part owner mode
  local -a parts
  IFS=/ read -r -a parts <<<"$file"
  if [[ "$file" == /* ]]; then folder=/; else folder=.; fi
  for part in "${parts[@]:0:${#parts[@]}-1}"; do
    [ -n "$part" ] || continue
    [ "$part" != . ] && [ "$part" != .. ] || { echo "its way holds '$part'"; return; }
    folder="${folder%/}/$part"
    if [ -L "$folder" ]; then echo "$folder is a link"; return; fi
    [ -d "$folder" ] || return 0
    read -r owner mode < <(stat -c '%u %a' -- "$folder")
    if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then echo "$folder belongs to user $owner"; return; fi
    if (( (8#$mode & 8#1002) == 8#2 )); then echo "$folder is writable by every user"; return; fi
  done
}

left=0
# (CMake ends the manifest's last line without a newline.)
while IFS= read -r listed || [ -n "$listed" ]; do
  [ -n "$listed" ] || continue
  file="$destdir$listed"
  reason="$(way_refused "$file")"
  if [ -n "$reason" ]; then
    echo "uninstall.sh: left alone: $file ($reason)" >&2
    left=$((left + 1))
  elif ! rm -fv -- "$file"; then
    left=$((left + 1))
  fi
done <"$manifest"
if [ "$left" -gt 0 ]; then
  echo "uninstall.sh: $left listed file(s) left in place" >&2
  exit 1
fi
