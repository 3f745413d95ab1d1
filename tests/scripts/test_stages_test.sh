#!/usr/bin/env bash
# scripts/test.sh runs every stage whatever an earlier one did, then fails with a summary of
# the stages that failed; without a build it runs no test stage. Run on a copy of the script
# whose set-up and test session are stand-ins, with stand-in cmake, ctest, npm and node on
# PATH that log their calls and fail where the case says.
#   test_stages_test.sh PATH/TO/scripts/test.sh
set -euo pipefail

script="$1"
work="$(mktemp -d /tmp/vn-stages-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir -p "$work/bin"
# Each stand-in logs its name and arguments, and fails when its name is in FAILING.
for tool in cmake ctest npm node; do
  cat >"$work/bin/$tool" <<STANDIN
#!/usr/bin/env bash
echo "$tool \$*" >>"\$STAGES_LOG"
case " \$FAILING " in *" $tool "*) exit 3 ;; esac
exit 0
STANDIN
done
cat >"$work/bin/dbus-run-session" <<'STANDIN'
#!/usr/bin/env bash
[ "$1" = "--" ] && shift
exec "$@"
STANDIN
chmod +x "$work/bin"/*

# case: FAILING, the summary lines expected, the calls expected, the calls not expected
check() {
  local failing="$1" expected_summary="$2" expected_calls="$3" absent_calls="$4"
  local tree="$work/tree-${failing// /-}"
  mkdir -p "$tree/scripts" "$tree/frontend"
  cp "$script" "$tree/scripts/test.sh"
  echo 'exit 0' >"$tree/scripts/setup.sh"
  echo 'exec "$@"' >"$tree/scripts/test-session.sh"
  echo ':' >"$tree/scripts/node-path.sh"
  mkdir -p "$tree/tests/scripts"
  echo 'echo "debian-node $*" >>"$STAGES_LOG"' >"$tree/tests/scripts/debian_node_page_test.sh"
  local status=0
  STAGES_LOG="$tree/calls" FAILING="$failing" PATH="$work/bin:$PATH" bash "$tree/scripts/test.sh" \
    >"$tree/out" 2>&1 || status=$?
  echo "--- failing: $failing (exit $status)"
  cat "$tree/out"
  [ "$status" -ne 0 ] || fail "test.sh passed with $failing failing"
  local line
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    grep -qF -- "$line" "$tree/out" || fail "the summary lacks \"$line\""
  done <<<"$expected_summary"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    grep -qF -- "$line" "$tree/calls" || fail "\"$line\" did not run"
  done <<<"$expected_calls"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    ! grep -qF -- "$line" "$tree/calls" || fail "\"$line\" ran after the build failed"
  done <<<"$absent_calls"
}

# A failing C++ stage: the page's tests and the browser tests still run.
check "ctest" \
  "FAILED: C++ tests (ctest) (exit 3)
passed: page component tests (vitest)
passed: page on Debian 12's nodejs 18
passed: browser tests (tests/e2e)
1 stage(s) failed: C++ tests (ctest)" \
  "ctest --test-dir build
npm test
debian-node
node --test tests/e2e/" ""

# Two failing stages, one of them the last.
check "ctest node" \
  "FAILED: C++ tests (ctest) (exit 3)
passed: page component tests (vitest)
FAILED: browser tests (tests/e2e) (exit 3)
2 stage(s) failed" \
  "npm test
node --test tests/e2e/" ""

# A failing build: no test stage runs.
check "cmake" \
  "FAILED: set-up and build (exit 3)" \
  "cmake -S ." \
  "ctest
npm test
debian-node
node --test"
echo "PASS"
