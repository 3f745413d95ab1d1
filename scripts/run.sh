#!/usr/bin/env bash
# Builds the application and runs it. Without Varnoth_API_BASE_URL it starts the stand-in
# cloud service (state kept in the user's data folder, on a free port of 127.0.0.1; the
# account VARNOTH_CLOUD_ADMIN names is its administrator), points the application at it and
# stops it when the application ends. Arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: bash scripts/run.sh [APPLICATION OPTIONS]

Builds the application (scripts/setup.sh first) and runs it; its options, such as
--bridge 127.0.0.1:8787, are passed on (build/src/varnoth --help lists them). Without
Varnoth_API_BASE_URL it starts the stand-in cloud service on a free port of 127.0.0.1 (its
state in ~/.local/share/varnoth-cloud-standin, the e-mail codes printed in this terminal) and
points the application at it. VARNOTH_CLOUD_ADMIN=EMAIL makes that account the stand-in's
administrator, who moderates the catalog.
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac

bash scripts/setup.sh
. scripts/node-path.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what runs: the application (with its page built in) and the stand-in; the tests and
# benchmarks are built by scripts/test.sh.
cmake --build build --target varnoth varnoth-cloud

if [ -n "${Varnoth_API_BASE_URL+set}" ]; then
  [ -z "${VARNOTH_CLOUD_ADMIN:-}" ] ||
    echo "run.sh: VARNOTH_CLOUD_ADMIN is for the stand-in, which does not run when Varnoth_API_BASE_URL is set" >&2
  exec build/src/varnoth "$@"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/varnoth-cloud-standin"
admin=()
[ -z "${VARNOTH_CLOUD_ADMIN:-}" ] || admin=(--admin "$VARNOTH_CLOUD_ADMIN")
ready="$(mktemp)"
build/tools/cloud-standin/varnoth-cloud --listen 127.0.0.1:0 --data "$data" "${admin[@]}" >"$ready" &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do
  grep -q "listening on" "$ready" && break
  kill -0 "$cloud_pid" 2>/dev/null || { echo "the stand-in cloud service did not start" >&2; exit 1; }
  sleep 0.05
done
line="$(head -n 1 "$ready")"
[ -n "$line" ] || { echo "the stand-in cloud service did not start" >&2; exit 1; }
echo "$line (e-mail codes are printed here${VARNOTH_CLOUD_ADMIN:+; $VARNOTH_CLOUD_ADMIN is its administrator})" >&2
export Varnoth_API_BASE_URL="${line##* on }"
status=0
build/src/varnoth "$@" || status=$?
exit "$status"
