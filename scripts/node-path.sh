# Sourced by the scripts (bash): puts the Node.js that tools/node pins first on PATH, once
# scripts/setup.sh has installed it, so that the page's build, its component tests and the
# tests that run node use it whatever node the machine has (Debian 12's own nodejs 18 is too
# old for the page's tools). The machine's npm then runs on it too.
for varnoth_node_dir in "$(dirname "${BASH_SOURCE[0]}")/../tools/node/node_modules"/node-linux-*/bin; do
  if [ -x "$varnoth_node_dir/node" ]; then PATH="$(cd "$varnoth_node_dir" && pwd):$PATH"; fi
done
unset varnoth_node_dir
export PATH
