# Sourced by the two-copies tests: two copies of the application, each in a network namespace
# of its own with its own host name, HOME, TMPDIR, data folder and layout root, joined by a
# veth pair ("en0" on both sides, no default route), with one cloud stand-in. The stand-in
# listens on the loopback of the first namespace; socat relays it to the loopback of the
# second. Set `tag` (a prefix unique to the test) before sourcing; arguments: VARNOTH_EXE
# VARNOTH_CLOUD_EXE. Exits 77 (skipped) where namespaces cannot be made.

exe="$1"
cloud="$2"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v curl >/dev/null || ! command -v socat >/dev/null ||
  ! command -v jq >/dev/null; then
  echo "skipped: needs root, ip, curl, socat and jq to make and use network namespaces"; exit 77
fi
tag="$tag$$"
work="$(mktemp -d /tmp/${tag}-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Bounded: what has not ended after 10 s is killed.
  for _ in $(seq 100); do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && { echo "process $p did not end on SIGTERM"; kill -9 "$p"; }; done
  wait 2>/dev/null || true
  ip netns del "${tag}a" 2>/dev/null || true
  ip netns del "${tag}b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! ip netns add "${tag}a" 2>/dev/null || ! ip netns add "${tag}b"; then
  echo "skipped: cannot make network namespaces"; exit 77
fi
ip link add "${tag}x" netns "${tag}a" type veth peer name "${tag}y" netns "${tag}b"
ip -n "${tag}a" link set "${tag}x" name en0
ip -n "${tag}b" link set "${tag}y" name en0
declare -A address=([a]=192.168.78.1 [b]=192.168.78.2) id=([a]=21 [b]=22)
for side in a b; do
  ip -n "${tag}$side" link set lo up
  ip -n "${tag}$side" addr add "${address[$side]}/24" dev en0
  ip -n "${tag}$side" link set en0 up
  links="$(ip -n "${tag}$side" -o link | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')"
  if [ "$links" != "en0 lo " ]; then echo "namespace ${tag}$side has other links: $links"; exit 1; fi
done

port=18321
token="two-copies-token"

# The stand-in on A's loopback, relayed to B's loopback at the same port.
mkdir -p "$work/cloud"
ip netns exec "${tag}a" "$cloud" --listen 127.0.0.1:18330 --data "$work/cloud" > "$work/cloud/out.log" 2> "$work/cloud/err.log" &
pids+=($!)
ip netns exec "${tag}a" socat TCP-LISTEN:18331,bind=192.168.78.1,fork,reuseaddr TCP:127.0.0.1:18330 &
pids+=($!)
ip netns exec "${tag}b" socat TCP-LISTEN:18330,bind=127.0.0.1,fork,reuseaddr TCP:192.168.78.1:18331 &
pids+=($!)
for _ in $(seq 100); do grep -q 'listening' "$work/cloud/out.log" 2>/dev/null && break; sleep 0.1; done
printf 'exit 0\n' > "$work/quiet-shell"
chmod +x "$work/quiet-shell"

# Starts copy SIDE in its namespace, with its own host name, folders and short lifetimes; its
# system folders lie below $work/SIDE/root.
start_copy() {
  local side="$1" data="$work/$1"
  mkdir -p "$data/share" "$data/tmp" "$data/root"
  ip netns exec "${tag}$side" unshare -u -- env HOME="$data" XDG_DATA_HOME="$data/share" TMPDIR="$data/tmp" \
    VARNOTH_LAYOUT_ROOT="$data/root" SHELL="$work/quiet-shell" \
    VARNOTH_BRIDGE_TOKEN="$token" VARNOTH_MDNS_TTLS=3,3 Varnoth_API_BASE_URL=http://127.0.0.1:18330 \
    bash -c "hostname studio-$side && exec '$exe' --bridge 127.0.0.1:$port" \
    > "$data/out.log" 2> "$data/err.log" &
  pids+=($!)
  eval "pid_$side=$!"
  for _ in $(seq 100); do grep -q 'bridge listening' "$data/out.log" 2>/dev/null && break; sleep 0.1; done
  ip netns exec "${tag}$side" curl -sN "http://127.0.0.1:$port/events?token=$token" > "$data/events.log" &
  pids+=($!)
}

invoke() {  # SIDE COMMAND [JSON]
  ip netns exec "${tag}$1" curl -s -X POST -H "X-Bridge-Token: $token" -H 'Content-Type: application/json' \
    --data "${3:-{\}}" "http://127.0.0.1:$port/invoke/$2"
}

fail() {  # DESCRIPTION: prints both copies' error output and ends the test
  echo "FAILED: $*"; for side in a b; do echo "--- $side stderr"; cat "$work/$side/err.log" 2>/dev/null; done; exit 1
}

wait_for() {  # SECONDS DESCRIPTION COMMAND...
  local limit="$1" what="$2"; shift 2
  for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$what"
}

sign_up() {  # SIDE EMAIL: a new account of the stand-in, signed in on SIDE
  invoke "$1" auth_request_code "{\"email\":\"$2\",\"purpose\":\"register\"}" > /dev/null
  local code
  code="$(sed -n "s/^code for $2 (register): //p" "$work/cloud/err.log" | tail -1)"
  [ "$(invoke "$1" auth_verify_code "{\"email\":\"$2\",\"purpose\":\"register\",\"code\":\"$code\"}")" = '{"ok":true}' ] ||
    fail "the code for $2 was refused"
  invoke "$1" auth_register "{\"email\":\"$2\",\"password\":\"correct horse 7\"}" | grep -q '"id"' || fail "sign-up of $2"
}

sign_in() {  # SIDE EMAIL
  invoke "$1" auth_login "{\"email\":\"$2\",\"password\":\"correct horse 7\"}" | grep -q '"id"' || fail "sign-in of $2 on $1"
}

presence_start() {  # SIDE
  local answer
  answer="$(invoke "$1" presence_start "{\"machineId\":${id[$1]},\"machineName\":\"studio-$1\",\"model\":\"model-$1\"}")"
  [ "$answer" = '{"ok":null}' ] || fail "presence_start on $1: $answer"
}
