#!/usr/bin/env bash
# Two copies of the application signed in to one account (tests/lan/two_copies_lib.sh): each
# finds the other over our mDNS responder, serves, and sees the other go.
# Usage: two_copies.sh VARNOTH_EXE VARNOTH_CLOUD_EXE (inside the test session, which holds the
# Secret Service). Exit 77 (skipped) where namespaces cannot be made.
set -euo pipefail

tag=vn2c
source "$(dirname "$0")/two_copies_lib.sh"

machine() {  # the OnlineMachine that side SIDE's peer publishes
  local other="$1"
  printf '{"machine_id":%s,"machine_name":"studio-%s","model":"%s","platform":"linux","ip":"%s","port":17847,"version":"0.1.0"}' \
    "${id[$other]}" "$other" "model-$other" "${address[$other]}"
}

start_copy a
start_copy b
# One account: signed up through A, signed in through B (over the relay).
sign_up a two@copies.test
sign_in b two@copies.test
for side in a b; do presence_start "$side"; done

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
