#!/usr/bin/env bash
# Removes the files that the last `cmake --install` of a build wrote: those its install
# manifest lists, below the DESTDIR that install was given (kept beside the manifest). The
# emptied folders stay.
# Only the listed files themselves go: a file is removed only when every folder on its way
# is one an install makes or finds there, owned by root or by the user who runs this,
# writable by others only when sticky (as /tmp is), and every link on its way is one that
# only root or that user could have put there (the install went through it as well). A
# listed file whose way fails that is left alone and named, and the run then fails.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/uninstall.sh [BUILD_DIR]

Removes the files that the last `cmake --install` from BUILD_DIR (default: build) wrote, as
its install manifest (BUILD_DIR/install_manifest.txt) lists them, below that install's
DESTDIR. Run it as the user who installed (su -c '...' after an install as root). The
emptied folders stay; a file reached through a folder of another user, or through a link
that another user owns or could have put there, is left alone and named.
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
# mine OWNER: root or the user who runs this.
mine() { [ "$1" = 0 ] || [ "$1" = "$me" ]; }
# Why a folder on FILE's way is not one to remove through; nothing when each is. A link on the
# way is followed, and the way goes on where it leads, when it is one that only root or this
# user could have put there: its own owner and the owner of the folder that holds it are root
# or this user, and that folder is writable by neither its group nor others. A folder that is
# missing ends the walk: there is no file to remove.
way_refused() {
  local file="$1" folder part next owner mode target links=0
  local -a parts more
  IFS=/ read -r -a parts <<<"$file"
  unset 'parts[-1]'
  for part in "${parts[@]}"; do
    [ "$part" != . ] && [ "$part" != .. ] || { echo "its way holds '$part'"; return; }
  done
  # (The folders above the current one are not on a relative way's.)
  if [[ "$file" == /* ]]; then folder=/; else folder="$(pwd -P)"; fi
  while [ "${#parts[@]}" -gt 0 ]; do
    part="${parts[0]}"
    parts=("${parts[@]:1}")
    case "$part" in
      "" | .) continue ;;
      ..) folder="${folder%/*}" folder="${folder:-/}"; continue ;; # (in a link's target)
    esac
    next="${folder%/}/$part"
    if [ -L "$next" ]; then
      read -r owner < <(stat -c '%u' -- "$next")
      mine "$owner" || { echo "$next is a link of user $owner"; return; }
      read -r owner mode < <(stat -c '%u %a' -- "$folder")
      if ! mine "$owner" || (( 8#$mode & 8#022 )); then echo "$next is a link in a folder others may write"; return; fi
      links=$((links + 1))
      [ "$links" -le 40 ] || { echo "its way goes through more than 40 links"; return; }
      target="$(readlink -- "$next")"
      IFS=/ read -r -a more <<<"$target"
      parts=("${more[@]}" "${parts[@]}")
      [[ "$target" != /* ]] || folder=/
      continue
    fi
    folder="$next"
    [ -d "$folder" ] || return 0
    read -r owner mode < <(stat -c '%u %a' -- "$folder")
    mine "$owner" || { echo "$folder belongs to user $owner"; return; }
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
