#!/usr/bin/env bash
# The set-up, the page's build and its component tests on a Debian 12 whose only node is its
# own nodejs 18 with npm 9: Debian's nodejs, libnode108 and npm packages (with the node-*
# modules npm needs) are unpacked into build/debian-node/root and laid over /usr in a mount
# namespace of this script's own, so that /usr/bin/node and /usr/bin/npm are Debian's there
# and the machine's own node is out of sight. In it, on a copy of the tree:
# - scripts/setup.sh without the registry (a network namespace with only lo, an empty npm
#   cache) fails, and its last line says that the page's Node.js could not be installed and
#   how to retry (npm itself skips the Node.js there and says it is done);
# - scripts/setup.sh with the registry then installs the page's Node.js (the pinned binary
#   answers its version) and the page's packages, and the page builds and passes its
#   component tests as scripts/test.sh runs them.
# npm's cache for the run with the registry is kept in build/debian-node/npm-cache.
#   debian_node_page_test.sh      (as root: apt-get download, unshare and mount)
set -euo pipefail

fail() {
  echo "FAIL: $*"
  exit 1
}

# In the mount namespace: ROOT's /usr over the machine's, then the set-ups in TREE.
inside() {
  local root="$1" tree="$2" cache="$3" status=0 pinned
  mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
  # The system folders alone, as on a Debian 12 as it comes: whatever node the caller put
  # first on PATH (scripts/test.sh puts the page's own there) is out of sight.
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  cd "$tree"
  echo "machine: node $(node --version), npm $(npm --version) ($(command -v node))"
  [[ "$(node --version)" == v18.* && "$(npm --version)" == 9.* ]] || fail "not Debian 12's node and npm"

  # Without the registry (npm tries once: its retries would only take time).
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' offline \
    env npm_config_cache="$tree/offline-npm-cache" npm_config_fetch_retries=0 bash scripts/setup.sh \
    >offline.log 2>&1 || status=$?
  sed 's/^/offline: /' offline.log
  [ "$status" -ne 0 ] || fail "the set-up without the registry passed"
  [[ "$(tail -n 1 offline.log)" == "setup: the page's Node.js 20.20.2 could not be installed"*"run bash scripts/setup.sh again"* ]] ||
    fail "the set-up without the registry did not end saying that the page's Node.js could not be installed"
  ! grep -q EBADENGINE offline.log || fail "the set-up without the registry installed packages on Debian's node"

  # With the registry: the pinned binary itself, then the page on it.
  npm_config_cache="$cache" bash scripts/setup.sh
  pinned=(tools/node/node_modules/node-linux-*/bin/node)
  [ -x "${pinned[0]}" ] && [ "$("${pinned[0]}" --version)" = v20.20.2 ] ||
    fail "the set-up after one without the registry left no Node.js 20.20.2 in tools/node"
  . scripts/node-path.sh
  echo "page: node $(node --version) ($(command -v node))"
  cd frontend
  npm run build
  npm test
}
if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit
fi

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
  [ -n "$node_version" ] || fail "apt knows no nodejs 18 (Debian 12's)"
  # npm's and libnode's dependencies that this machine lacks (the node-* modules among them).
  mapfile -t wanted < <(comm -23 \
    <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
      --no-enhances npm libnode108 | grep -v '^[ <]' | grep -vx 'nodejs\|libnode108' | sort -u) \
    <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort -u))
  rm -rf "$top"
  mkdir -p "$top/debs" "$root"
  (cd "$top/debs" && apt-get download "nodejs=$node_version" "libnode108=$node_version" "${wanted[@]}" >"$top/download.log" 2>&1) ||
    { cat "$top/download.log"; fail "cannot download Debian's nodejs packages"; }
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

unshare --mount --propagation private -- bash "$repo/tests/scripts/debian_node_page_test.sh" --inside \
  "$root" "$tree" "$top/npm-cache"
rm -rf "$tree"
echo "PASS: after a set-up without the registry, the page builds and passes its component tests on Debian 12's nodejs 18"
