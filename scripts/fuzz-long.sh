#!/usr/bin/env bash
# A long fuzzing run of every fuzz target at once, each for the given time (an hour by
# default):
#   bash scripts/fuzz-long.sh [SECONDS]
# Reports go to build/fuzz/logs/; an input that crashes, leaks or hangs is saved in
# build/fuzz/TARGET-findings/ (replay it with build/fuzz/TARGET FILE), and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
out="${VARNOTH_FUZZ_BUILD:-build/fuzz}"
mkdir -p "$out/logs" "$out/mdns_packet_fuzz-findings"
export VARNOTH_FUZZ_BUILD="$out"
bash scripts/fuzz-records.sh -max_total_time="$seconds" >"$out/logs/records.log" 2>&1 &
records=$!
bash scripts/fuzz-mdns.sh -max_total_time="$seconds" -artifact_prefix="$out/mdns_packet_fuzz-findings/" \
  >"$out/logs/mdns.log" 2>&1 &
mdns=$!
status=0
wait "$records" || { status=1; echo "the JSON text fuzz target found a fault: $out/logs/records.log" >&2; }
wait "$mdns" || { status=1; echo "the mDNS fuzz target found a fault: $out/logs/mdns.log" >&2; }
ls -1 "$out"/*-findings/ 2>/dev/null || true
exit "$status"
