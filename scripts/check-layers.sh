#!/usr/bin/env bash
# Checks that the sources' includes point down only:
#   platform (its faces)  includes only the platform;
#   core                  includes only the core and the platform;
#   every subsystem       includes neither the application layer nor the window shell;
#   the shell             is built above the core and includes no subsystem above it;
#   app                   is included by main.cpp only.
# Prints every include that breaks a rule and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

found=0
# check FILES... -- ALLOWED_PREFIXES...: every project include of FILES starts with an allowed prefix.
check() {
  local files=() allowed=()
  while [ "$1" != "--" ]; do files+=("$1"); shift; done
  shift
  allowed=("$@")
  [ "${#files[@]}" -gt 0 ] || return 0
  local line file target ok prefix
  while IFS= read -r line; do
    file="${line%%:*}"
    target="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")"
    ok=0
    for prefix in "${allowed[@]}"; do
      [[ "$target" == "$prefix"* ]] && { ok=1; break; }
    done
    if [ "$ok" -eq 0 ]; then
      echo "$file includes $target" >&2
      found=1
    fi
  done < <(grep -Hn '^#include "' "${files[@]}" || true)
}

sources() { find "$@" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort; }

mapfile -t platform < <(sources platform platform/linux platform/macos)
check "${platform[@]}" -- platform/
# The faces never reach into the window shell.
for f in "${platform[@]}"; do
  grep -Hn '^#include "platform/shell/' "$f" >&2 && found=1
done

mapfile -t core < <(sources core)
check "${core[@]}" -- core/ platform/
for f in "${core[@]}"; do
  grep -Hn '^#include "platform/shell/' "$f" >&2 && found=1
done

mapfile -t shell < <(find platform/shell -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
check "${shell[@]}" -- platform/ core/

for dir in */; do
  dir="${dir%/}"
  case "$dir" in platform | core | app) continue ;; esac
  mapfile -t files < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  for f in "${files[@]}"; do
    grep -Hn '^#include "\(app\|platform/shell\)/' "$f" >&2 && found=1
  done
done

if [ "$found" -ne 0 ]; then
  echo "includes must point down only (see the folder READMEs under src/)" >&2
  exit 1
fi
echo "includes point down only"
