#!/usr/bin/env bash
# Checks every project include of the sources against one table: which folder may include
# which. A folder may always include its own files; a file whose folder is not in the table,
# or an include that names no file of the tree, fails too. Each folder README under src/
# states its own line of this table ("May include: ...").
# Prints every include that breaks the table and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder (below src/, or a path from the repository root)   the folders it may include
# A folder's subfolders belong to it unless they have a line of their own; a folder with a line
# of its own is reached only where a line names it.
table='
base                  -
platform              base
core                  base platform
api                   base platform core
library               base platform core api
chains                base platform core api
catalog               base platform core api
inventory             base platform core api library
lan                   base platform core api library inventory lan/mdns
lan/mdns              base platform
shell                 base platform core
app                   base platform core api library chains catalog inventory lan shell
main.cpp              app
tools/cloud-standin   -
'

# Reads the table, then the tree's files, then every include line (FILE:LINE:TARGET).
check() {
  awk -v table="$table" '
    # The table folder that holds PATH (below src/, or tools/...): the longest key that is
    # PATH or one of its parents; empty when none is.
    function folder_of(path,   key, best) {
      best = ""
      for (key in may)
        if ((path == key || index(path, key "/") == 1) && length(key) > length(best)) best = key
      return best
    }
    function rel(path) { return substr(path, 1, 4) == "src/" ? substr(path, 5) : path }
    function dir(path) { sub(/\/[^\/]*$/, "", path); return path }
    BEGIN {
      n = split(table, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (split(lines[i], f, " ") == 0) continue
        may[f[1]] = " "
        for (j = 2; j <= length(f); j++) if (f[j] != "-") may[f[1]] = may[f[1]] f[j] " "
      }
    }
    FILENAME == "-" && !files_done { exists[$0] = 1; next }
    { files_done = 1 }
    {
      file = $1; target = $3
      from = folder_of(rel(file))
      if (from == "") { print file ": its folder has no line in the table of scripts/check-layers.sh"; bad = 1; next }
      if (("src/" target) in exists) to = folder_of(target)
      else if ((dir(file) "/" target) in exists) to = folder_of(rel(dir(file) "/" target))
      else { print file " includes " target ", which is no file of the tree"; bad = 1; next }
      if (to == from || index(may[from], " " to " ") > 0) next
      print file " includes " target " (" from " may include only " (may[from] == " " ? "" : substr(may[from], 2) "and ") "itself)"
      bad = 1
    }
    END { exit bad }
  ' FS=: - "$@"
}

sources() { find src tools/cloud-standin -type f \( -name '*.h' -o -name '*.cpp' \) | sort; }

includes="$(mktemp)"
trap 'rm -f "$includes"' EXIT
sources | tr '\n' '\0' | xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  sed -E 's/^([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1:\2:\3/' >"$includes" || true
if ! sources | check "$includes" >&2; then
  echo "includes must follow the table in scripts/check-layers.sh (see the folder READMEs under src/)" >&2
  exit 1
fi
echo "every include follows the layer table"
