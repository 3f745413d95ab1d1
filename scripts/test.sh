#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests, the page's component tests and the
# browser and window tests. A stage that fails does not stop the later ones (a failing C++
# test must not hide how the page's tests went); the run ends with a line per stage and fails
# when any did. Without a build, no test stage can run.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: bash scripts/test.sh

Builds everything (scripts/setup.sh first) and runs every test stage: the C++ tests (ctest),
the page's component tests, the page on Debian 12's nodejs 18 (as root) and the browser and
window tests. A stage that fails does not stop the later ones; the run ends with a line per
stage. docs/testing.md says how to run one stage or one test.
EOF
}
case "$#:${1:-}" in
  0:) ;;
  1:-h | 1:--help) usage; exit 0 ;;
  *) printf 'test.sh: unexpected argument %s\n\n' "$1" >&2; usage >&2; exit 2 ;;
esac

failed=()
summary=()
# stage NAME COMMAND...: runs the command and records how it ended.
stage() {
  local name="$1"
  shift
  echo "=== $name" >&2
  if "$@"; then
    summary+=("passed: $name")
  else
    summary+=("FAILED: $name (exit $?)")
    failed+=("$name")
  fi
}

finish() {
  echo "=== summary" >&2
  printf '  %s\n' "${summary[@]}" >&2
  if [ "${#failed[@]}" -gt 0 ]; then
    echo "test.sh: ${#failed[@]} stage(s) failed: ${failed[*]}" >&2
    exit 1
  fi
  echo "test.sh: every stage passed" >&2
}

# The set-up installs the page's own Node.js; every stage after it runs node and npm on it.
build() {
  bash scripts/setup.sh &&
    . scripts/node-path.sh &&
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build build
}
stage "set-up and build" build
if [ "${#failed[@]}" -gt 0 ]; then
  finish
fi

stage "C++ tests (ctest)" dbus-run-session -- bash scripts/test-session.sh \
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300

# The page's component tests.
stage "page component tests (vitest)" bash -c 'cd frontend && npm test'

# The set-up with Debian 12's own nodejs 18 with and without its npm 9, with a node that does
# not run and with none, and the page's build and its component tests on the Node.js it installs.
stage "page on Debian 12's nodejs 18" bash tests/scripts/debian_node_page_test.sh

# The page in Chromium against the real back end (build/src/varnoth --bridge).
stage "browser tests (tests/e2e)" dbus-run-session -- bash scripts/test-session.sh node --test tests/e2e/

finish
