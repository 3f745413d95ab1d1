# Sourced by the scripts (bash): puts the Node.js and the npm that tools/node pins first on
# PATH, once scripts/setup.sh has installed them, so that the page's build, its component
# tests and the tests that run node use them whatever node and npm the machine has (Debian
# 12's own nodejs 18 is too old for the page's tools).
varnoth_node_bin="$(dirname "${BASH_SOURCE[0]}")/../tools/node/node_modules/.bin"
if [ -x "$varnoth_node_bin/node" ]; then PATH="$(cd "$varnoth_node_bin" && pwd):$PATH"; fi
unset varnoth_node_bin
export PATH
