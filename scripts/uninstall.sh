#!/usr/bin/env bash
# Removes the files that the last `cmake --install` of a build wrote: those its install
# manifest lists, below the DESTDIR that install was given (kept beside the manifest). The
# emptied folders stay.
#   uninstall.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build="${1:-build}"
manifest="$build/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  echo "uninstall.sh: no $manifest: nothing was installed from this build" >&2
  exit 1
fi
destdir=""
[ ! -f "$build/install_destdir.txt" ] || destdir="$(cat "$build/install_destdir.txt")"
# (CMake ends the manifest's last line without a newline.)
while IFS= read -r file || [ -n "$file" ]; do
  [ -z "$file" ] || rm -fv -- "$destdir$file"
done <"$manifest"
