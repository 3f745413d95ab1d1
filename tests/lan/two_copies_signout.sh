#!/usr/bin/env bash
# Two copies of one account (tests/lan/two_copies_lib.sh); B signs out as the page does (a
# stop, then the sign-out) while the service takes 800 ms to answer the sign-out, and a start
# arrives while it waits. Five rounds with B's transfer port free, five with it held by another
# program and freed once the sign-out has answered: within 5 s nothing of B listens on its
# port, A does not list B, and B publishes nothing afterwards. Then B, waiting for its held
# port, signs in as another account with no sign-out between and the port comes free: no
# server for the first account; presence as the second works. Before all that: a plain start,
# a plain sign-out, a held port answered with the listen error and listened to by itself.
# Usage: two_copies_signout.sh VARNOTH_EXE VARNOTH_CLOUD_EXE (inside the test session).
set -euo pipefail

tag=vnso
source "$(dirname "$0")/two_copies_lib.sh"
rounds="${ROUNDS:-5}"

control() {  # METHOD PATH [JSON]: the stand-in's control interface
  ip netns exec "${tag}a" curl -s -X "$1" --data "${3:-}" "http://127.0.0.1:18330$2"
}
lists() {  # SIDE MACHINE_ID: whether SIDE lists that machine
  [ "$(invoke "$1" presence_list | jq -c "[.ok[] | select(.machine_id == $2)] | length")" = 1 ]
}
drops() { ! lists "$@"; }
listening_on_b() { [ -n "$(ip netns exec "${tag}b" ss -Hltn 'sport = :17847')" ]; }
quiet_on_b() { ! listening_on_b; }
publications_of_b() { grep -c '^\[presence\] published Varnoth-22 ' "$work/b/err.log" || true; }
sign_out_at_service() {  # whether a sign-out request has reached the stand-in
  [ "$(control GET /__control/requests | jq '[.[] | select(.method == "POST" and .target == "/auth/logout")] | length')" -gt 0 ]
}
start_b='{"machineId":22,"machineName":"studio-b","model":"model-b"}'
held_answer='{"error":"bind 0.0.0.0:17847: Address already in use"}'

holder=
hold_port_of_b() {
  ip netns exec "${tag}b" socat TCP-LISTEN:17847,reuseaddr,fork SYSTEM:'echo held' 2>/dev/null &
  holder=$!
  pids+=($holder)
  wait_for 10 "the other program listens on b's port" listening_on_b
}
free_port_of_b() {
  kill "$holder"
  wait "$holder" 2>/dev/null || true
}

# Nothing of B for a while: no listener on its port, A does not list it, nothing published.
stays_away() {  # WHAT SECONDS
  local published
  published="$(publications_of_b)"
  for _ in $(seq $(($2 * 10))); do
    listening_on_b && fail "$1: b listens on its port"
    sleep 0.1
  done
  drops a 22 || fail "$1: a lists b"
  [ "$(publications_of_b)" = "$published" ] || fail "$1: b published itself"
}

start_copy a
start_copy b
sign_up a first@signout.test
sign_up b second@signout.test
sign_in b first@signout.test
presence_start a

# What held before: a plain start and sign-out, and a held port listened to by itself.
presence_start b
wait_for 15 "a lists b" lists a 22
invoke b presence_stop > /dev/null
[ "$(invoke b auth_logout)" = '{"ok":null}' ] || fail "the plain sign-out"
wait_for 5 "b's port is free after the plain sign-out" quiet_on_b
wait_for 10 "a drops b after the plain sign-out" drops a 22
sign_in b first@signout.test
hold_port_of_b
[ "$(invoke b presence_start "$start_b")" = "$held_answer" ] || fail "a held port is not the start's error"
free_port_of_b
wait_for 10 "b listens by itself within 10 s of its port coming free" listening_on_b
wait_for 10 "a lists b once it listens" lists a 22
invoke b presence_stop > /dev/null

# The sign-out answers slowly from here on.
[ "$(control POST /__control/faults '{"method":"POST","path":"/auth/logout","delay_ms":800}')" = '{}' ] ||
  fail "the slow sign-out could not be scripted"
for order in free held; do
  for round in $(seq "$rounds"); do
    what="port $order, round $round"
    if [ "$order" = held ]; then
      hold_port_of_b
      [ "$(invoke b presence_start "$start_b")" = "$held_answer" ] || fail "$what: the start before the sign-out"
    else
      presence_start b
      wait_for 15 "$what: a lists b" lists a 22
    fi
    # The page's sign-out, and a start (a sync finished) while the service has not answered.
    invoke b presence_stop > /dev/null
    control DELETE /__control/requests > /dev/null
    invoke b auth_logout > "$work/logout" &
    logout=$!
    wait_for 5 "$what: the sign-out reaches the service" sign_out_at_service
    late="$(invoke b presence_start "$start_b")"
    wait "$logout" || fail "$what: the sign-out was not answered"
    [ "$(cat "$work/logout")" = '{"ok":null}' ] || fail "$what: the sign-out answered $(cat "$work/logout")"
    if [ "$order" = held ]; then free_port_of_b; fi
    wait_for 5 "$what: nothing listens on b's port within 5 s of the sign-out" quiet_on_b
    wait_for 10 "$what: a drops b" drops a 22
    stays_away "$what, after the sign-out" 3
    [ "$late" = '{"error":"not authenticated"}' ] || fail "$what: the start during the sign-out answered $late"
    sign_in b first@signout.test
  done
done

# Signed in as the other account over the first one, with B waiting for its held port.
first_id="$(invoke a auth_load | jq -r .ok.profile.id)"
hold_port_of_b
[ "$(invoke b presence_start "$start_b")" = "$held_answer" ] || fail "the start before the change of account"
second_id="$(invoke b auth_login '{"email":"second@signout.test","password":"correct horse 7"}' | jq -r .ok.id)"
[ -n "$second_id" ] && [ "$second_id" != "$first_id" ] || fail "the sign-in as the other account"
free_port_of_b
stays_away "after the change of account" 4
presence_start b
wait_for 10 "b listens as the other account" listening_on_b
plugin_of_b() {  # PROFILE_ID: B's server's status for a plug-in it does not have
  ip netns exec "${tag}a" curl -s -o /dev/null -w '%{http_code}' -H "X-Profile-Id: $1" http://192.168.78.2:17847/plugin/x.y
}
[ "$(plugin_of_b "$first_id")" = 403 ] || fail "b's server answers the first account"
[ "$(plugin_of_b "$second_id")" = 404 ] || fail "b's server is not the second account's"
drops a 22 || fail "a, of the first account, lists b of the second"
echo "two copies signing out: ok ($rounds rounds of each order)"
