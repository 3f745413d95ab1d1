#!/usr/bin/env bash
# The set-up, the page's build and its component tests on a Debian 12 whose only node is its
# own nodejs 18 with npm 9: Debian's nodejs, libnode108 and npm packages (with the node-*
# modules npm needs) are unpacked into build/debian-node/root and laid over /usr in a mount
# namespace of this script's own, so that /usr/bin/node and /usr/bin/npm are Debian's there
# and the machine's own node is out of sight. In it, scripts/setup.sh installs the page's
# Node.js (tools/node) and the page's packages into a copy of the tree, and the page builds
# and passes its component tests as scripts/test.sh runs them.
#   debian_node_page_test.sh      (as root: apt-get download, unshare and mount)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (a mount namespace laying Debian's nodejs over /usr)"
  exit 0
fi

# Debian's packages, downloaded once and kept in build/debian-node/root.
top="$repo/build/debian-node"
root="$top/root"
if [ ! -x "$root/usr/bin/node" ]; then
  version() { apt-cache madison "$1" | awk -F'|' '{ gsub(/ /, "", $2) } $2 ~ /^18\./ { print $2; exit }'; }
  [ -n "$(version nodejs)" ] || apt-get update >/dev/null
  node_version="$(version nodejs)"
  [ -n "$node_version" ] || { echo "FAIL: apt knows no nodejs 18 (Debian 12's)"; exit 1; }
  # npm's and libnode's dependencies that this machine lacks (the node-* modules among them).
  mapfile -t wanted < <(comm -23 \
    <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
      --no-enhances npm libnode108 | grep -v '^[ <]' | grep -vx 'nodejs\|libnode108' | sort -u) \
    <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort -u))
  rm -rf "$top"
  mkdir -p "$top/debs" "$root"
  (cd "$top/debs" && apt-get download "nodejs=$node_version" "libnode108=$node_version" "${wanted[@]}" >"$top/download.log" 2>&1) ||
    { cat "$top/download.log"; echo "FAIL: cannot download Debian's nodejs packages"; exit 1; }
  for deb in "$top/debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$top/debs"
fi

# A copy of what the set-up and the page's build read, without installed packages.
tree="$top/tree"
rm -rf "$tree"
mkdir -p "$tree/scripts" "$tree/tools/node" "$tree/frontend"
cp -r icons "$tree/"
cp scripts/setup.sh scripts/node-path.sh "$tree/scripts/"
cp tools/node/package.json tools/node/package-lock.json "$tree/tools/node/"
tar -C frontend --exclude=./node_modules --exclude=./dist -c . | tar -C "$tree/frontend" -x

unshare --mount --propagation private -- bash -c '
  set -euo pipefail
  mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr
  # The system folders alone, as on a Debian 12 as it comes: whatever node the caller put
  # first on PATH (scripts/test.sh puts the page'"'"'s own there) is out of sight.
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  cd "$2"
  echo "machine: node $(node --version), npm $(npm --version) ($(command -v node))"
  [[ "$(node --version)" == v18.* && "$(npm --version)" == 9.* ]] || { echo "FAIL: not Debian 12'"'"'s node and npm"; exit 1; }
  bash scripts/setup.sh
  . scripts/node-path.sh
  echo "page: node $(node --version) ($(command -v node))"
  cd frontend
  npm run build
  npm test
' debian-node "$root" "$tree"
rm -rf "$tree"
echo "PASS: the page builds and passes its component tests on Debian 12's nodejs 18"
