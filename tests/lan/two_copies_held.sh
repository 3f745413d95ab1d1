#!/usr/bin/env bash
# Two copies of one account (tests/lan/two_copies_lib.sh); on B's side another program holds
# the transfer port. B's presence_start answers the listen error and A never lists B (B browses
# and lists A meanwhile); once the port is free B listens and A lists it within 10 s, with no
# command sent. Over ROUNDS such rounds (100 unless told) B's descriptors stay flat.
# Usage: two_copies_held.sh VARNOTH_EXE VARNOTH_CLOUD_EXE (inside the test session).
set -euo pipefail

tag=vnhd
source "$(dirname "$0")/two_copies_lib.sh"
rounds="${ROUNDS:-100}"

lists() {  # SIDE MACHINE_ID: whether SIDE lists that machine
  [ "$(invoke "$1" presence_list | jq -c "[.ok[] | select(.machine_id == $2)] | length")" = 1 ]
}
drops() { ! lists "$@"; }
onlines_of_b() { grep -c '"event":"presence_online","payload":{"machine_id":22,' "$work/a/events.log" || true; }
listening_on_b() { [ -n "$(ip netns exec "${tag}b" ss -Hltn 'sport = :17847')" ]; }
descriptors_of_b() { ls "/proc/$pid_b/fd" | wc -l; }

start_copy a
start_copy b
sign_up a held@copies.test
sign_in b held@copies.test
presence_start a
start_b='{"machineId":22,"machineName":"studio-b","model":"model-b"}'

for round in $(seq "$rounds"); do
  ip netns exec "${tag}b" socat TCP-LISTEN:17847,reuseaddr,fork SYSTEM:'echo held' 2>/dev/null &
  holder=$!
  pids+=($holder)
  wait_for 10 "round $round: the other program listens" listening_on_b
  answer="$(invoke b presence_start "$start_b")"
  [ "$answer" = '{"error":"bind 0.0.0.0:17847: Address already in use"}' ] || fail "round $round: presence_start on b: $answer"
  before="$(onlines_of_b)"
  wait_for 10 "round $round: b lists a while its port is held" lists b 21
  drops a 22 || fail "round $round: a lists b while b's port is held"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  [ "$(onlines_of_b)" = "$before" ] || fail "round $round: a saw b online while b's port was held"
  wait_for 10 "round $round: a lists b within 10 s of its port coming free" lists a 22
  [ "$(ip netns exec "${tag}a" curl -s --max-time 3 http://192.168.78.2:17847/health)" = ok ] ||
    fail "round $round: b's own server does not answer"
  invoke b presence_stop > /dev/null
  wait_for 10 "round $round: a drops b after its stop" drops a 22
  wait_for 10 "round $round: b's port is free after its stop" bash -c "! ip netns exec ${tag}b ss -Hltn 'sport = :17847' | grep -q ."
  if [ "$round" = 1 ]; then first="$(descriptors_of_b)"; fi
done
wait_for 10 "b's descriptors flat over $rounds rounds (first $first, now $(descriptors_of_b))" \
  bash -c "[ \$(ls /proc/$pid_b/fd | wc -l) -le $first ]"
echo "two copies with a held port: ok ($rounds rounds, $first descriptors)"
