#!/usr/bin/env bash
# Builds the application and runs it. Without Varnoth_API_BASE_URL it starts the stand-in
# cloud service (state kept in the user's data folder, on a free port of 127.0.0.1), points
# the application at it and stops it when the application ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
. scripts/node-path.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what runs: the application (with its page built in) and the stand-in; the tests and
# benchmarks are built by scripts/test.sh.
cmake --build build --target varnoth varnoth-cloud

if [ -n "${Varnoth_API_BASE_URL+set}" ]; then
  exec build/src/varnoth "$@"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/varnoth-cloud-standin"
ready="$(mktemp)"
build/tools/cloud-standin/varnoth-cloud --listen 127.0.0.1:0 --data "$data" >"$ready" &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do
  grep -q "listening on" "$ready" && break
  kill -0 "$cloud_pid" 2>/dev/null || { echo "the stand-in cloud service did not start" >&2; exit 1; }
  sleep 0.05
done
line="$(head -n 1 "$ready")"
[ -n "$line" ] || { echo "the stand-in cloud service did not start" >&2; exit 1; }
echo "$line (e-mail codes are printed here)" >&2
export Varnoth_API_BASE_URL="${line##* on }"
status=0
build/src/varnoth "$@" || status=$?
exit "$status"
