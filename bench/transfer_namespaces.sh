# Sourced by the transfer benchmarks (as root): a server namespace "${tag}s" (en0 192.168.79.1)
# and a client namespace "${tag}c" (en0 192.168.79.2) joined by a veth pair, a work folder
# `work`, and `start_server`; all of it, the server included, goes when the script exits. Set
# `tag` before sourcing.

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 1; }
tag="$tag$$"
work="$(mktemp -d /tmp/${tag}-XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "${tag}s" 2>/dev/null || true
  ip netns del "${tag}c" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "${tag}s"
ip netns add "${tag}c"
ip link add "${tag}x" netns "${tag}s" type veth peer name "${tag}y" netns "${tag}c"
ip -n "${tag}s" link set "${tag}x" name en0
ip -n "${tag}c" link set "${tag}y" name en0
ip -n "${tag}s" addr add 192.168.79.1/24 dev en0
ip -n "${tag}c" addr add 192.168.79.2/24 dev en0
for ns in s c; do
  ip -n "${tag}$ns" link set lo up
  ip -n "${tag}$ns" link set en0 up
done

token="bench-token"

# start_server EXE DATA ROOT: the executable in the server namespace with its data folder
# DATA (auth.json and the rest already in DATA/share/com.Varnoth.desktop) and layout root ROOT,
# presence started, once its transfer server listens; its id in `server_pid`.
start_server() {
  local exe="$1" data="$2" root="$3"
  mkdir -p "$data/tmp"
  ip netns exec "${tag}s" env HOME="$data" XDG_DATA_HOME="$data/share" TMPDIR="$data/tmp" \
    VARNOTH_LAYOUT_ROOT="$root" VARNOTH_BRIDGE_TOKEN="$token" "$exe" --bridge 127.0.0.1:18400 \
    > "$data/out.log" 2> "$data/err.log" &
  server_pid=$!
  for _ in $(seq 100); do grep -q 'bridge listening' "$data/out.log" 2>/dev/null && break; sleep 0.1; done
  ip netns exec "${tag}s" curl -s -X POST -H "X-Bridge-Token: $token" --data '{"machineId":1,"machineName":"bench","model":"bench"}' \
    http://127.0.0.1:18400/invoke/presence_start > /dev/null
  for _ in $(seq 50); do grep -q 'listening on 0.0.0.0:17847' "$data/err.log" && break; sleep 0.1; done
}
