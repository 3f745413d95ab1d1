#!/usr/bin/env bash
# The serving side of two copies (tests/lan/two_copies_lib.sh) with a hostile host on the LAN
# (a second address beside A's, 192.168.78.3): while it holds 200 slow connections to B's
# transfer server, B answers /health within 1 s and A pulls a plug-in from B; the slow ones
# are cut. Then B's served archives left behind by a SIGTERM and by a kill -9 are removed
# at its next start once they are ten minutes old.
# Usage: two_copies_serve.sh VARNOTH_EXE VARNOTH_CLOUD_EXE (inside the test session).
set -euo pipefail

tag=vnsv
source "$(dirname "$0")/two_copies_lib.sh"
command -v node >/dev/null || { echo "skipped: needs node for the slow clients"; exit 77; }
here="$(cd "$(dirname "$0")" && pwd)"

ok_of() {  # WHAT ANSWER
  jq -ec '.ok // error("no ok")' <<< "$2" 2>/dev/null || fail "$1: $2"
}
archives_of_b() { find "$work/b/tmp" -maxdepth 1 -name 'varnoth-server-*.tar.gz' | sort; }

ip -n "${tag}a" addr add 192.168.78.3/24 dev en0
start_copy a
start_copy b
sign_up a serve@copies.test
sign_in b serve@copies.test

bundle="$work/b/root/usr/local/lib/vst3/Serve.vst3"
mkdir -p "$bundle/Contents/Resources" "$bundle/Contents/x86_64-linux"
printf '%s' '{"Name":"x","Factory Info":{"Vendor":"Acme Audio","URL":"","E-Mail":""},"Classes":[{"Category":"Audio Module Class","Name":"Serve Synth","Version":"1.0","Sub Categories":"Instrument"}]}' \
  > "$bundle/Contents/Resources/moduleinfo.json"
head -c 3000000 /dev/urandom > "$bundle/Contents/x86_64-linux/Serve.so"
scan="$(ok_of "B's scan" "$(invoke b scan_plugins '{"force":false}')")"
bundle_id="$(jq -er '[.cache.machines[].plugins[] | select(.name == "Serve Synth") | .bundle_identifier][0]' <<< "$scan")" ||
  fail "B's scan did not record the bundle: $scan"

for side in a b; do presence_start "$side"; done
wait_for 15 "a lists b" bash -c "[ \"\$(ip netns exec ${tag}a curl -s -X POST -H 'X-Bridge-Token: $token' --data '{}' http://127.0.0.1:$port/invoke/presence_list | jq -c '[.ok[] | select(.machine_id == 22)] | length')\" = 1 ]"
pull_args="$(jq -nc --arg id "$bundle_id" '{targetIp: "192.168.78.2", targetPort: 17847, bundleIdentifier: $id}')"
installed="$work/a/root/usr/local/lib/vst3/Serve.vst3"

# The hostile host's slow clients, held while A is served.
ip netns exec "${tag}a" node "$here/slow_clients.mjs" 192.168.78.2 17847 192.168.78.3 200 > "$work/slow.log" &
pids+=($!)
slow_pid=$!
wait_for 10 "the slow clients connected" grep -q '^open 200 ' "$work/slow.log"
sleep 2.5  # each has sent a second line of its head
health="$(ip netns exec "${tag}a" curl -s --max-time 1 -w ' %{time_total}' http://192.168.78.2:17847/health)" ||
  fail "no health answer within 1 s among the slow clients"
[ "${health%% *}" = ok ] || fail "health among the slow clients: $health"
outcome="$(ok_of "the pull among the slow clients" "$(invoke a pull_plugin "$pull_args")")"
[ "$(jq -r .kind <<< "$outcome")" = success ] || fail "the pull among the slow clients: $outcome"
cmp -s "$bundle/Contents/x86_64-linux/Serve.so" "$installed/Contents/x86_64-linux/Serve.so" || fail "the pulled bundle differs"
# Those beyond the bound at once, the rest at their head deadline.
wait_for 15 "the slow clients cut" grep -q '^open 200 closed 200$' "$work/slow.log"
kill "$slow_pid"

# Served archives left by a copy that ended before their removal: removed at the next start
# once ten minutes old (a younger one stays).
for ending in TERM KILL; do
  [ -n "$(archives_of_b)" ] || fail "no served archive on b before its $ending"
  kill -"$ending" "$pid_b"
  wait_for 10 "b ended on $ending" bash -c "! kill -0 $pid_b 2>/dev/null"
  left="$(archives_of_b)"
  while read -r archive; do touch -d '11 minutes ago' "$archive"; done <<< "$left"
  young="$work/b/tmp/varnoth-server-00000000-0000-4000-8000-0000000$((RANDOM % 90000 + 10000)).tar.gz"
  printf 'young' > "$young"
  start_copy b
  [ "$(archives_of_b)" = "$young" ] || fail "after $ending, left: $(archives_of_b)"
  while read -r archive; do
    grep -qF "[transfer-client] cleaning orphan staging: $archive" "$work/b/err.log" || fail "no clean-up line for $archive"
  done <<< "$left"
  rm "$young"
  if [ "$ending" = TERM ]; then  # B serves again, for the next ending
    presence_start b
    rm -rf "$installed"
    ok_of "the pull after the restart" "$(invoke a pull_plugin "$pull_args")" > /dev/null
  fi
done
echo "two copies serve: ok"
