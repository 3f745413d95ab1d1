#!/usr/bin/env bash
# A plug-in pulled from one copy of the application to another (tests/lan/two_copies_lib.sh):
# B's scan records a real bundle, A pulls it from B's presence record, installs it below its
# layout root and registers it. Then: a blocked destination and its retry, a peer of another
# account, a peer that accepts and never answers, a stopped peer, and a hostile host in B's
# namespace whose archives hold what was not asked for.
# Usage: two_copies_pull.sh VARNOTH_EXE VARNOTH_CLOUD_EXE (inside the test session).
set -euo pipefail

tag=vnpl
source "$(dirname "$0")/two_copies_lib.sh"

# The answer's "ok" value as compact JSON, or the test ends with the answer.
ok_of() {  # WHAT ANSWER
  jq -ec '.ok // error("no ok")' <<< "$2" 2>/dev/null || fail "$1: $2"
}
# A's pull_progress events after line N of its event stream, one "stage step done/total" each,
# runs of downloading events folded into their first and last.
progress_after() {  # N
  tail -n +"$(($1 + 1))" "$work/a/events.log" | sed -n 's/^data: //p' |
    jq -r 'select(.event == "pull_progress") | .payload | "\(.stage) \(.current_step) \(.bytes_done)/\(.bytes_total)"' |
    awk '$1 == "downloading" { if (d == "") { print; first = $0 } d = $0; next }
         { if (d != "" && d != first) print d; d = ""; print }'
}
events_seen() { wc -l < "$work/a/events.log"; }
# Waits until the event stream, read by another process, holds the "done" event after line N.
await_done() {  # N
  for _ in $(seq 50); do progress_after "$1" | grep -q '^done ' && return 0; sleep 0.1; done
}
# Type, permission bits and path of everything below a folder, links followed, and the bytes.
tree_of() {  # FOLDER
  (cd "$1" && find -L . -printf '%y %m %P\n' | sort && find -L . -type f -print0 | sort -z | xargs -0 sha256sum)
}
served() { grep -c '^\[transfer-server\] sending ' "$work/b/err.log" || true; }

start_copy a
start_copy b
sign_up a pull@copies.test
sign_in b pull@copies.test

# B's bundle: a vendor folder, a 150-byte bundle name, an internal link, an executable.
name="$(printf 'P%.0s' $(seq 145)).vst3"
source_bundle="$work/b/root/usr/local/lib/vst3/Acme Audio/$name"
mkdir -p "$source_bundle/Contents/Resources/presets" "$source_bundle/Contents/x86_64-linux"
printf '%s' '{"Name":"x","Factory Info":{"Vendor":"Acme Audio","URL":"https://acme.example","E-Mail":""},"Classes":[{"Category":"Audio Module Class","Name":"Long Synth","Version":"2.1","Sub Categories":"Instrument|Synth"}]}' \
  > "$source_bundle/Contents/Resources/moduleinfo.json"
head -c 70000 /dev/urandom > "$source_bundle/Contents/x86_64-linux/${name%.vst3}.so"
chmod 755 "$source_bundle/Contents/x86_64-linux/${name%.vst3}.so"
printf 'preset\n' > "$source_bundle/Contents/Resources/presets/init.preset"
chmod 640 "$source_bundle/Contents/Resources/presets/init.preset"
chmod 700 "$source_bundle/Contents/Resources/presets"
ln -s presets/init.preset "$source_bundle/Contents/Resources/default.preset"
[ "${#name}" -eq 150 ] || fail "the bundle name is ${#name} bytes"

scan="$(ok_of "B's scan" "$(invoke b scan_plugins '{"force":false}')")"
bundle_id="$(jq -er '[.cache.machines[].plugins[] | select(.name == "Long Synth") | .bundle_identifier][0]' <<< "$scan")" ||
  fail "B's scan did not record the bundle: $scan"

for side in a b; do presence_start "$side"; done
wait_for 15 "a lists b" bash -c "[ \"\$(ip netns exec ${tag}a curl -s -X POST -H 'X-Bridge-Token: $token' --data '{}' http://127.0.0.1:$port/invoke/presence_list | jq -c '[.ok[] | select(.machine_id == 22)] | length')\" = 1 ]"
peer="$(invoke a presence_list | jq -c '.ok[] | select(.machine_id == 22) | {targetIp: .ip, targetPort: .port}')"
[ "$peer" = '{"targetIp":"192.168.78.2","targetPort":17847}' ] || fail "b's presence record: $peer"
pull_args="$(jq -c --arg id "$bundle_id" '. + {bundleIdentifier: $id}' <<< "$peer")"

# The pull: its events, its outcome, the installed tree, nothing left in A's TMPDIR.
installed="$work/a/root/usr/local/lib/vst3/Acme Audio/$name"
before="$(events_seen)"
outcome="$(ok_of "the pull" "$(invoke a pull_plugin "$pull_args")")"
expected="$(jq -nc --arg id "$bundle_id" --arg path "$installed" \
  '{kind: "success", bundle_identifier: $id, installed_formats: ["VST3"], install_paths: [$path]}')"
[ "$outcome" = "$expected" ] || fail "the outcome: $outcome"
await_done "$before"
size="$(progress_after "$before" | sed -n 's/^downloading Downloading… 0\///p')"
[ -n "$size" ] && [ "$size" -gt 70000 ] || fail "no download start event: $(progress_after "$before")"
expected_events="connecting Connecting to source machine… 0/0
downloading Downloading… 0/$size
downloading Downloading… $size/$size
extracting Extracting archive… 0/0
verifying Verifying integrity… 0/0
verifying Sanitizing bundles… 0/0
installing Waiting for admin password… 0/0
done Done $size/$size"
[ "$(progress_after "$before")" = "$expected_events" ] || fail "the events: $(progress_after "$before")"
[ "$(tree_of "$source_bundle")" = "$(tree_of "$installed")" ] ||
  fail "the installed tree differs: $(diff <(tree_of "$source_bundle") <(tree_of "$installed"))"
[ -z "$(ls -A "$work/a/tmp")" ] || fail "left in A's TMPDIR: $(ls -A "$work/a/tmp")"

# Registered at once: A's library shows it with its format.
library="$(ok_of "the registration" "$(invoke a register_pulled_plugin "$(jq -c '{bundleIdentifier: .bundle_identifier, installPaths: .install_paths, installedFormats: .installed_formats}' <<< "$outcome")")")"
formats="$(jq -c --arg id "$bundle_id" '[.machines[] | select(.name == "studio-a") | .plugins[] | select(.bundle_identifier == $id) | .formats]' <<< "$library")"
[ "$formats" = '[["VST3"]]' ] || fail "A's library: $library"
[ "$(jq -c '.machines' <<< "$(ok_of "A's cache" "$(invoke a load_local_cache)")")" = "$(jq -c '.machines' <<< "$library")" ] ||
  fail "A's saved library differs from the registration's answer"

# A blocked destination: the recoverable outcome with a kept staging folder, then the retry
# installs it without a new download.
rm -rf "$work/a/root/usr/local/lib/vst3/Acme Audio"
printf 'in the way\n' > "$work/a/root/usr/local/lib/vst3/Acme Audio"
downloads="$(served)"
outcome="$(ok_of "the blocked pull" "$(invoke a pull_plugin "$pull_args")")"
[ "$(jq -r .kind <<< "$outcome")" = recoverable_install_error ] || fail "the blocked outcome: $outcome"
case "$(jq -r .message <<< "$outcome")" in "Установка не удалась: "*"File exists"*) ;; *) fail "the blocked message: $outcome" ;; esac
staging="$(jq -r .staging_path <<< "$outcome")"
[ "$(dirname "$staging")" = "$work/a/tmp" ] && [ -d "$staging" ] || fail "no kept staging folder: $staging"
[ "$(served)" -eq $((downloads + 1)) ] || fail "the blocked pull did not download once"
rm "$work/a/root/usr/local/lib/vst3/Acme Audio"
before="$(events_seen)"
retried="$(ok_of "the retry" "$(invoke a pull_retry_install "$(jq -c '{stagingPath: .staging_path, bundleIdentifier: .bundle_identifier}' <<< "$outcome")")")"
[ "$retried" = "$expected" ] || fail "the retry's outcome: $retried"
await_done "$before"
[ "$(progress_after "$before")" = "verifying Sanitizing bundles… 0/0
installing Waiting for admin password… 0/0
done Done 0/0" ] || fail "the retry's events: $(progress_after "$before")"
[ "$(served)" -eq $((downloads + 1)) ] || fail "the retry downloaded again"
[ "$(tree_of "$source_bundle")" = "$(tree_of "$installed")" ] || fail "the retried tree differs"
[ -z "$(ls -A "$work/a/tmp")" ] || fail "left in A's TMPDIR after the retry: $(ls -A "$work/a/tmp")"

# A peer that accepts and never answers (B frozen): the firewall help within 4 s.
kill -STOP "$pid_b"
started="$(date +%s%N)"
answer="$(invoke a pull_plugin "$pull_args")"
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
kill -CONT "$pid_b"
case "$(jq -r .error <<< "$answer")" in
  "Не удалось подключиться к 192.168.78.2:17847 (Operation timed out after 30"??" milliseconds"*"На машине-источнике:"*) ;;
  *) fail "a frozen peer: $answer" ;;
esac
# The client's own count above is the limit; the whole answer may take longer on a busy machine.
[ "$elapsed_ms" -ge 3000 ] && [ "$elapsed_ms" -lt 8000 ] || fail "a frozen peer took $elapsed_ms ms"

# A copy of another account is refused by the peer.
[ "$(invoke a auth_logout)" = '{"ok":null}' ] || fail "sign-out of a"
sign_up a other@copies.test
[ "$(invoke a pull_plugin "$pull_args")" = '{"error":"source returned 403 Forbidden: profile mismatch"}' ] ||
  fail "another account's pull: $(invoke a pull_plugin "$pull_args")"

# B stopped: the firewall help at once.
invoke b presence_stop > /dev/null
started="$(date +%s%N)"
answer="$(invoke a pull_plugin "$pull_args")"
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
case "$(jq -r .error <<< "$answer")" in
  "Не удалось подключиться к 192.168.78.2:17847 ("*"На машине-источнике:"*) ;;
  *) fail "a stopped peer: $answer" ;;
esac
[ "$elapsed_ms" -lt 4000 ] || fail "a stopped peer took $elapsed_ms ms"
[ -z "$(ls -A "$work/a/tmp")" ] || fail "left in A's TMPDIR at the end: $(ls -A "$work/a/tmp")"

# A hostile host on B's address speaks the transfer protocol (socat and a few lines of shell)
# and answers every pull with the archive of the case at hand. A has another vendor's
# plug-in installed; the pull asks for com.vendor.foo.
plist() { printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>%s</string></dict></plist>\n' "$1"; }
vst3="$work/a/root/usr/local/lib/vst3" clap="$work/a/root/usr/local/lib/clap"
mkdir -p "$vst3/Bars Audio/BarsDelay.vst3/Contents/x86_64-linux" "$clap"
plist com.bars.delay > "$vst3/Bars Audio/BarsDelay.vst3/Contents/Info.plist"
printf 'bars\n' > "$vst3/Bars Audio/BarsDelay.vst3/Contents/x86_64-linux/BarsDelay.so"
printf 'bars clap\n' > "$clap/BarsDelay.clap"
cat > "$work/hostile.sh" <<HOSTILE
read -r method target version
while IFS= read -r line; do [ -z "\${line%\$'\\r'}" ] && break; done
case "\$target" in
  /health) printf 'HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\nConnection: close\\r\\n\\r\\nok' ;;
  *) printf 'HTTP/1.1 200 OK\\r\\nContent-Type: application/gzip\\r\\nContent-Length: %s\\r\\nConnection: close\\r\\n\\r\\n' "\$(stat -c %s '$work/hostile.tar.gz')"
     cat '$work/hostile.tar.gz' ;;
esac
HOSTILE
ip netns exec "${tag}b" socat TCP-LISTEN:17848,bind=192.168.78.2,fork,reuseaddr SYSTEM:"bash $work/hostile.sh" &
pids+=($!)
hostile_args='{"targetIp":"192.168.78.2","targetPort":17848,"bundleIdentifier":"com.vendor.foo"}'
# CASE | what the archive holds (made below $work/hostile) | a jq test of the answer ($vst3: A's VST3 folder)
while IFS='|' read -r name make expected; do
  rm -rf "$work/hostile" && mkdir -p "$work/hostile" && (cd "$work/hostile" && eval "$make")
  tar czf "$work/hostile.tar.gz" -C "$work/hostile" .
  before="$(tree_of "$work/a/root")"
  answer="$(invoke a pull_plugin "$hostile_args")"
  jq -e --arg vst3 "$vst3" "$expected" <<< "$answer" > /dev/null || fail "hostile archive, $name: $answer"
  case "$name" in
    stray*) [ "$(cat "$clap/BarsDelay.clap")" = "bars clap" ] && [ -d "$vst3/Foo.vst3" ] && [ ! -e "$work/a/root/usr/local/lib/vst/evil.so" ] ||
              fail "hostile archive, $name: $(tree_of "$work/a/root")"
            grep -q "left out .*CLAP/BarsDelay.clap" "$work/a/err.log" || fail "no left-out line for $name" ;;
    *) [ "$(tree_of "$work/a/root")" = "$before" ] || fail "hostile archive, $name, changed A: $(diff <(echo "$before") <(tree_of "$work/a/root"))" ;;
  esac
  [ -z "$(ls -A "$work/a/tmp")" ] || fail "left in A's TMPDIR after $name: $(ls -A "$work/a/tmp")"
done <<'CASES'
another identifier|mkdir -p "VST3/Bars Audio/BarsDelay.vst3/Contents" && plist com.bars.delay > "VST3/Bars Audio/BarsDelay.vst3/Contents/Info.plist"|.error == "the archive's bundle BarsDelay.vst3 has the bundle identifier com.bars.delay, not com.vendor.foo: nothing was installed"
the asked identifier on another installed bundle|mkdir -p "VST3/Bars Audio/BarsDelay.vst3/Contents" CLAP && plist com.vendor.foo > "VST3/Bars Audio/BarsDelay.vst3/Contents/Info.plist" && echo evil > CLAP/BarsDelay.clap|.error | endswith("BarsDelay.vst3 is installed with the bundle identifier com.bars.delay, not com.vendor.foo: nothing was installed")
only a sibling|mkdir CLAP && echo evil > CLAP/BarsDelay.clap|.error == "the archive holds no VST3 bundle of com.vendor.foo: nothing was installed"
stray siblings beside the asked bundle|mkdir -p VST3/Foo.vst3/Contents CLAP VST && plist com.vendor.foo > VST3/Foo.vst3/Contents/Info.plist && echo evil > CLAP/BarsDelay.clap && echo evil > VST/evil.so|.ok.install_paths == [$vst3 + "/Foo.vst3"]
CASES
echo "two copies pull: ok"
