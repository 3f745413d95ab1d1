#!/usr/bin/env bash
# What the scripts do with their command line and their environment, on copies of them with
# stand-in tools on PATH that log every call:
# - `--help` of setup.sh, run.sh, test.sh and uninstall.sh prints a usage and exits 0 without
#   running anything; an argument setup.sh or test.sh does not take exits 2 with the usage;
# - setup.sh without root and without sudo, with packages missing, names su -c and installs
#   nothing;
# - run.sh starts the stand-in cloud service with VARNOTH_CLOUD_ADMIN as its administrator
#   (and without one when it is unset), and the application against it.
#   script_options_test.sh PATH/TO/scripts
set -euo pipefail

scripts="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/vn-script-options-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Stand-ins that log their name and arguments; `id -u` answers a user's id.
mkdir -p "$work/bin"
for tool in apt-get sudo dpkg-query npm node cmake ctest dbus-run-session; do
  cat >"$work/bin/$tool" <<STANDIN
#!/bin/bash
echo "$tool \$*" >>"$work/calls"
STANDIN
done
cat >"$work/bin/id" <<'STANDIN'
#!/bin/bash
echo 1000
STANDIN
chmod +x "$work/bin"/*
tree="$work/tree"
mkdir -p "$tree/tools/node" "$tree/build"
cp -r "$scripts" "$tree/scripts"
cp "$scripts/../tools/node/package.json" "$tree/tools/node/"

# case: script, arguments, exit status, the first line of the usage on its stream
cases=(
  "setup.sh|--help|0|stdout"
  "run.sh|--help|0|stdout"
  "test.sh|--help|0|stdout"
  "uninstall.sh|--help|0|stdout"
  "test.sh|-h|0|stdout"
  "setup.sh|--frobnicate|2|stderr"
  "test.sh|everything|2|stderr"
)
for c in "${cases[@]}"; do
  IFS='|' read -r script args expected stream <<<"$c"
  rm -f "$work/calls"
  status=0
  (cd "$tree" && PATH="$work/bin:$PATH" bash "scripts/$script" $args >"$work/stdout" 2>"$work/stderr") || status=$?
  [ "$status" -eq "$expected" ] || fail "$script $args exited $status: $(cat "$work/stdout" "$work/stderr")"
  [[ "$(grep -m 1 '^usage:' "$work/$stream")" == "usage: bash scripts/$script"* ]] ||
    fail "$script $args printed no usage on $stream: $(cat "$work/stdout" "$work/stderr")"
  [ ! -e "$work/calls" ] || fail "$script $args ran: $(cat "$work/calls")"
done

# Without root and without sudo (a PATH that has none), every package missing.
mkdir -p "$work/nosudo"
ln -s "$(command -v dirname)" "$(command -v grep)" "$work/bin/id" "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/nosudo/"
rm -f "$work/calls"
status=0
(cd "$tree" && PATH="$work/nosudo" /bin/bash scripts/setup.sh >"$work/stdout" 2>"$work/stderr") || status=$?
[ "$status" -eq 1 ] || fail "setup.sh without sudo exited $status: $(cat "$work/stderr")"
grep -qF "run su -c 'bash scripts/setup.sh'" "$work/stderr" || fail "setup.sh without sudo did not name su -c: $(cat "$work/stderr")"
! grep -q "command not found" "$work/stderr" || fail "setup.sh without sudo: $(cat "$work/stderr")"
! grep -v '^dpkg-query ' "$work/calls" || fail "setup.sh without sudo ran more than dpkg-query"

# run.sh, its set-up and build stood in for: the stand-in cloud service prints its line and
# waits to be ended, the application logs what it was given.
for name in setup.sh node-path.sh; do echo : >"$tree/scripts/$name"; done
mkdir -p "$tree/build/tools/cloud-standin" "$tree/build/src"
cat >"$tree/build/tools/cloud-standin/varnoth-cloud" <<STANDIN
#!/bin/bash
echo "varnoth-cloud \$*" >>"$work/calls"
echo "cloud stand-in listening on http://127.0.0.1:1"
exec sleep 300
STANDIN
cat >"$tree/build/src/varnoth" <<STANDIN
#!/bin/bash
echo "varnoth \$* against \$Varnoth_API_BASE_URL" >>"$work/calls"
STANDIN
chmod +x "$tree/build/tools/cloud-standin/varnoth-cloud" "$tree/build/src/varnoth"
# case: VARNOTH_CLOUD_ADMIN, the stand-in's arguments after its data folder
for c in "admin@example.com| --admin admin@example.com" "|"; do
  IFS='|' read -r admin expected <<<"$c"
  rm -f "$work/calls"
  (cd "$tree" && env -u Varnoth_API_BASE_URL ${admin:+VARNOTH_CLOUD_ADMIN="$admin"} XDG_DATA_HOME="$work/data" TMPDIR="$work" \
    PATH="$work/bin:$PATH" bash scripts/run.sh --bridge 127.0.0.1:0 >"$work/stdout" 2>"$work/stderr") ||
    fail "run.sh with VARNOTH_CLOUD_ADMIN '$admin' failed: $(cat "$work/stderr")"
  grep -qxF "varnoth-cloud --listen 127.0.0.1:0 --data $work/data/varnoth-cloud-standin$expected" "$work/calls" ||
    fail "with VARNOTH_CLOUD_ADMIN '$admin' the stand-in was started as: $(cat "$work/calls")"
  grep -qxF "varnoth --bridge 127.0.0.1:0 against http://127.0.0.1:1" "$work/calls" ||
    fail "with VARNOTH_CLOUD_ADMIN '$admin' the application was started as: $(cat "$work/calls")"
done
echo "PASS"
