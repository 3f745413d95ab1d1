#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests, the page's component tests and the
# browser and window tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

dbus-run-session -- bash scripts/test-session.sh \
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300

# The page's component tests.
(cd frontend && npm test)

# The page in Chromium against the real back end (build/src/varnoth --bridge).
dbus-run-session -- bash scripts/test-session.sh node --test tests/e2e/
