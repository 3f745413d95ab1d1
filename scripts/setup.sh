#!/usr/bin/env bash
# Installs every system package and npm dependency the build and the tests need.
# Idempotent; installs Debian packages as root directly, otherwise through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: bash scripts/setup.sh

Installs what the build and the tests need: the missing Debian packages (as root, or through
sudo; without sudo run su -c 'bash scripts/setup.sh'), the page's Node.js into tools/node and
the page's npm packages into frontend/node_modules. Running it again installs only what is
missing. scripts/run.sh and scripts/test.sh run it first.
EOF
}
case "$#:${1:-}" in
  0:) ;;
  1:-h | 1:--help) usage; exit 0 ;;
  *) printf 'setup.sh: unexpected argument %s\n\n' "$1" >&2; usage >&2; exit 2 ;;
esac

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev ca-certificates libcpp-httplib-dev libsqlite3-dev
  libarchive-dev libplist-dev libicu-dev libssl-dev libbrotli-dev brotli libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  xvfb xauth dbus dbus-x11 gnome-keyring xdg-utils
  chromium iproute2 imagemagick x11-utils xdotool pkexec desktop-file-utils appstream
  clang libclang-rt-14-dev socat curl bc jq
)
# Any node with npm installs the page's own Node.js (tools/node); Debian's (nodejs 18 and npm 9
# on Debian 12) when none is present.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# What runs for minutes says so first.
stepped=""
step() { printf 'setup: %s\n' "$*" >&2; stepped=1; }

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: ${#missing[@]} Debian packages are missing (${missing[*]}), and installing them needs root:" \
        "run su -c 'bash scripts/setup.sh' once (it asks for root's password), then this command again" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  step "updating the package lists (apt-get update)"
  $SUDO apt-get update
  step "installing ${#missing[@]} Debian packages: ${missing[*]} (a few minutes on a new machine)"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# needs_ci FOLDER: its npm packages are missing or older than its lock file.
needs_ci() { [ ! -d "$1/node_modules" ] || [ "$1/package-lock.json" -nt "$1/node_modules/.package-lock.json" ]; }

# The page's tools need Node.js 20.19 or later: tools/node pins one from the npm registry, and
# the page's packages are installed with it (npm checks what they need against the node it
# runs on). What counts is the binary itself answering the pinned version: without the
# registry npm skips the package (an optional one, one per processor) and still says it is
# done.
node_version="$(sed -n 's/^ *"node-linux-[a-z0-9]*": "\([0-9.]*\)".*/\1/p' tools/node/package.json | head -n 1)"
pinned_node() {
  local node
  for node in tools/node/node_modules/node-linux-*/bin/node; do
    [ -x "$node" ] && [ "$("$node" --version 2>/dev/null)" = "v$node_version" ] && return 0
  done
  return 1
}
if ! pinned_node; then
  step "installing the page's Node.js $node_version (npm ci in tools/node/)"
  (cd tools/node && npm ci --no-audit --no-fund) || true
  if ! pinned_node; then
    echo "setup: the page's Node.js $node_version could not be installed into tools/node (is the npm" \
      "registry reachable?): run bash scripts/setup.sh again once it is" >&2
    exit 1
  fi
fi
. scripts/node-path.sh

if [ -f frontend/package-lock.json ]; then
  if needs_ci frontend; then
    step "installing the page's npm packages (npm ci in frontend/)"
    (cd frontend && npm ci --no-audit --no-fund)
  fi
fi
[ -z "$stepped" ] || printf 'setup: done\n' >&2
