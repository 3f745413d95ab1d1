#!/usr/bin/env bash
# The fuzz targets, built with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer):
#   mdns_packet     the mDNS packet reader, seeded with the packets our responder writes
#   mdns_engine     the responder's handling of received packets (cache, events, answers),
#                   seeded with the same packets framed as a sequence
#   json_text       the JSON text reader and both writers, seeded with tests/fixtures/records
#   record_reader   every store record and the records of command arguments, same seeds
#   archive_unpack  the pull's unpacker of transfer archives, seeded with tests/fixtures/archives
#
#   bash scripts/fuzz.sh TARGET [LIBFUZZER OPTIONS]   one target, e.g. -max_total_time=15
#                                                     (what the test suite runs for each)
#   bash scripts/fuzz.sh --long [SECONDS]             every target at once, an hour by default
#
# Everything goes to build/fuzz (or VARNOTH_FUZZ_BUILD): the programs TARGET_fuzz, each
# target's growing corpus TARGET-corpus/ (reused by the next run) and its findings
# TARGET-findings/crash-* (leak-*, timeout-*, oom-*): the input that failed, replayed with
# `build/fuzz/TARGET_fuzz FILE`. A long run writes each target's report to logs/TARGET.log.
# A finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "skipped: clang++ is not installed"; exit 77; }

out="${VARNOTH_FUZZ_BUILD:-build/fuzz}"
targets=(mdns_packet mdns_engine json_text record_reader archive_unpack)
flags=(-std=c++20 -g -O1 -Isrc)
mdns=(src/lan/mdns/engine.cpp src/lan/mdns/cache.cpp src/lan/mdns/messages.cpp src/lan/mdns/service.cpp src/lan/mdns/packet.cpp
  src/platform/utf8.cpp)

# Builds TARGET_fuzz and fills its corpus with the seeds; prints the seed folders to add.
build() {
  local target=$1 sources seeds=() libs=()
  case "$target" in
    mdns_packet) sources=(src/lan/mdns/packet.cpp src/platform/utf8.cpp) ;;
    mdns_engine) sources=("${mdns[@]}") ;;
    json_text) sources=(src/core/json.cpp src/platform/utf8.cpp) seeds=(tests/fixtures/records) ;;
    record_reader) sources=(src/core/json.cpp src/core/record.cpp src/platform/utf8.cpp) seeds=(tests/fixtures/records) ;;
    archive_unpack) sources=(src/lan/unpack.cpp src/lan/step_names.cpp src/platform/digest.cpp src/platform/os_error.cpp src/platform/utf8.cpp) libs=(-larchive -lcrypto)
      seeds=(tests/fixtures/archives) ;;
    *) echo "unknown fuzz target '$target' (one of: ${targets[*]})" >&2; exit 2 ;;
  esac
  mkdir -p "$out/$target-corpus" "$out/$target-findings"
  clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    "tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" -lfmt "${libs[@]}" -o "$out/${target}_fuzz" >&2
  case "$target" in
    mdns_*)
      clang++ "${flags[@]}" tests/fuzz/mdns_seeds.cpp src/lan/mdns/packet.cpp src/lan/mdns/service.cpp \
        src/lan/mdns/messages.cpp src/platform/utf8.cpp -lfmt -o "$out/${target}_seeds" >&2
      if [ "$target" = mdns_engine ]; then "$out/${target}_seeds" --framed "$out/$target-corpus" >&2
      else "$out/${target}_seeds" "$out/$target-corpus" >&2; fi ;;
  esac
  echo "${seeds[@]}"
}

# Builds and runs one target; further arguments go to libFuzzer.
run() {
  local target=$1 seeds
  shift
  seeds=$(build "$target")
  # shellcheck disable=SC2086  # the seed folders are words of their own
  "$out/${target}_fuzz" -artifact_prefix="$out/$target-findings/" "$out/$target-corpus" $seeds "$@"
}

if [ "${1:-}" != --long ]; then
  [ $# -ge 1 ] || { echo "usage: $0 TARGET [LIBFUZZER OPTIONS] | --long [SECONDS]" >&2; exit 2; }
  run "$@"
  exit
fi

seconds="${2:-3600}"
mkdir -p "$out/logs"
declare -A pids
for target in "${targets[@]}"; do
  run "$target" -max_total_time="$seconds" >"$out/logs/$target.log" 2>&1 &
  pids[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  wait "${pids[$target]}" || { status=1; echo "$target found a fault: $out/logs/$target.log" >&2; }
done
ls -1 "$out"/*-findings/ 2>/dev/null || true
exit "$status"
