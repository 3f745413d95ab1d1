#!/usr/bin/env bash
# Builds the fuzz target of the JSON text reader with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), seeds it with the sample store
# files of the tests (tests/fixtures/records) and runs it. Arguments go to libFuzzer:
#   scripts/fuzz-records.sh -max_total_time=15      (the bounded run of the test suite)
#   scripts/fuzz-records.sh -max_total_time=3600
# Each target grows its corpus in build/fuzz/TARGET-corpus; an input that crashes, leaks or
# hangs is saved in build/fuzz/TARGET-findings/ and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "skipped: clang++ is not installed"; exit 77; }

out="${VARNOTH_FUZZ_BUILD:-build/fuzz}"
sources=(src/core/json.cpp src/platform/utf8.cpp)
flags=(-std=c++20 -g -O1 -Isrc -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
for target in json_text_fuzz; do
  mkdir -p "$out/$target-corpus" "$out/$target-findings"
  clang++ "${flags[@]}" "tests/fuzz/$target.cpp" "${sources[@]}" -lfmt -o "$out/$target"
  "$out/$target" -artifact_prefix="$out/$target-findings/" "$out/$target-corpus" tests/fixtures/records "$@"
done
