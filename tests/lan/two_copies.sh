#!/usr/bin/env bash
# Two copies of the application, each in a network namespace of its own with its own host
# name, joined by a veth pair ("en0" on both sides, no default route), signed in to one
# account of one cloud stand-in: each finds the other over our mDNS responder, serves, and
# sees the other go. The stand-in listens on the loopback of the first namespace; socat
# relays it to the loopback of the second.
# Usage: two_copies.sh VARNOTH_EXE VARNOTH_CLOUD_EXE (inside the test session, which holds the
# Secret Service). Exit 77 (skipped) where namespaces cannot be made.
set -euo pipefail

exe="$1"
cloud="$2"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v curl >/dev/null || ! command -v socat >/dev/null; then
  echo "skipped: needs root, ip, curl and socat to make and use network namespaces"; exit 77
fi
tag="vn2c$$"
work="$(mktemp -d /tmp/${tag}-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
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

# Starts copy SIDE in its namespace, with its own host name, data folder and short lifetimes.
start_copy() {
  local side="$1" data="$work/$1"
  mkdir -p "$data/share" "$data/tmp"
  ip netns exec "${tag}$side" unshare -u -- env HOME="$data" XDG_DATA_HOME="$data/share" TMPDIR="$data/tmp" \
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

wait_for() {  # SECONDS DESCRIPTION COMMAND...
  local limit="$1" what="$2"; shift 2
  for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "FAILED: $what"; for side in a b; do echo "--- $side stderr"; cat "$work/$side/err.log"; done; exit 1
}

machine() {  # the OnlineMachine that side SIDE's peer publishes
  local other="$1"
  printf '{"machine_id":%s,"machine_name":"studio-%s","model":"%s","platform":"linux","ip":"%s","port":17847,"version":"0.1.0"}' \
    "${id[$other]}" "$other" "model-$other" "${address[$other]}"
}

start_copy a
start_copy b
# One account: signed up through A, signed in through B (over the relay).
email="two@copies.test"
invoke a auth_request_code "{\"email\":\"$email\",\"purpose\":\"register\"}" > /dev/null
code="$(sed -n "s/^code for $email (register): //p" "$work/cloud/err.log" | tail -1)"
[ "$(invoke a auth_verify_code "{\"email\":\"$email\",\"purpose\":\"register\",\"code\":\"$code\"}")" = '{"ok":true}' ] ||
  { echo "FAILED: the code was refused"; exit 1; }
invoke a auth_register "{\"email\":\"$email\",\"password\":\"correct horse 7\"}" | grep -q '"id"' || { echo "FAILED: sign-up"; exit 1; }
invoke b auth_login "{\"email\":\"$email\",\"password\":\"correct horse 7\"}" | grep -q '"id"' || { echo "FAILED: sign-in over the relay"; exit 1; }
for side in a b; do
  answer="$(invoke "$side" presence_start "{\"machineId\":${id[$side]},\"machineName\":\"studio-$side\",\"model\":\"model-$side\"}")"
  [ "$answer" = '{"ok":null}' ] || { echo "FAILED: presence_start on $side: $answer"; exit 1; }
done

for pair in "a b" "b a"; do
  set -- $pair
  expected="[$(machine "$2")]"
  wait_for 15 "$1 lists $2" bash -c "[ \"\$(ip netns exec ${tag}$1 curl -s -X POST -H 'X-Bridge-Token: $token' --data '{}' http://127.0.0.1:$port/invoke/presence_list)\" = '{\"ok\":$expected}' ]"
  grep -qF "{\"event\":\"presence_online\",\"payload\":$(machine "$2")}" "$work/$1/events.log" ||
    { echo "FAILED: no presence_online on $1"; cat "$work/$1/events.log"; exit 1; }
done

# Reachability: serving, then stopped.
answer="$(invoke a check_inbound_reachable)"
[ "$answer" = '{"ok":{"reachable":true,"lan_ip":"192.168.78.1","reason":null}}' ] || { echo "FAILED: reachable: $answer"; exit 1; }
ip netns exec "${tag}b" curl -s "http://192.168.78.1:17847/health" | grep -qx ok || { echo "FAILED: health across the veth"; exit 1; }

# A stop is seen on the other side within 2 s.
invoke b presence_stop >/dev/null
wait_for 2 "presence_offline of b on a" grep -qF '{"event":"presence_offline","payload":{"machine_id":22}}' "$work/a/events.log"
answer="$(invoke b check_inbound_reachable)"
case "$answer" in
  *'"reachable":false,"lan_ip":"192.168.78.2","reason":"Соединение отклонено: Connection refused.'*) ;;
  *) echo "FAILED: refused after stop: $answer"; exit 1 ;;
esac

# Published again, then killed without a goodbye: dropped when its records expire.
invoke b presence_start '{"machineId":22,"machineName":"studio-b","model":"model-b"}' >/dev/null
wait_for 15 "b seen again" bash -c "[ \$(grep -c presence_online '$work/a/events.log') -ge 2 ]"
kill -9 "$pid_b"
wait_for 10 "a killed copy dropped" bash -c "[ \$(grep -c presence_offline '$work/a/events.log') -ge 2 ]"

# A copy whose only interface is a VPN-named one neither joins nor answers there.
ip -n "${tag}b" link set en0 down
ip -n "${tag}b" link set en0 name tun0
ip -n "${tag}b" link set tun0 up
start_copy b
invoke b presence_start '{"machineId":22,"machineName":"studio-b","model":"model-b"}' >/dev/null
sleep 4
[ "$(invoke a presence_list)" = '{"ok":[]}' ] || { echo "FAILED: a sees b over its disabled interface"; exit 1; }
grep -q 'disabled VPN interface from mDNS: tun0' "$work/b/err.log" || { echo "FAILED: no disabled line"; exit 1; }
echo "two copies: ok"
