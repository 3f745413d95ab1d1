#!/usr/bin/env bash
# Builds the mDNS packet fuzz target with clang (libFuzzer, ASan, UBSan), seeds it with the
# packets our responder writes and runs it. Arguments go to libFuzzer, for example
#   scripts/fuzz-mdns.sh -max_total_time=20      (the bounded run of the test suite)
#   scripts/fuzz-mdns.sh -runs=10000000
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "skipped: clang++ is not installed"; exit 77; }

out="${VARNOTH_FUZZ_BUILD:-build/fuzz}"
mkdir -p "$out/mdns-corpus"
sources=(src/lan/mdns/packet.cpp src/lan/mdns/service.cpp src/lan/mdns/messages.cpp)
flags=(-std=c++20 -g -O1 -Isrc)
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  tests/fuzz/mdns_packet_fuzz.cpp src/lan/mdns/packet.cpp -lfmt -o "$out/mdns_packet_fuzz"
clang++ "${flags[@]}" tests/fuzz/mdns_seeds.cpp "${sources[@]}" -lfmt -o "$out/mdns_seeds"
"$out/mdns_seeds" "$out/mdns-corpus"
exec "$out/mdns_packet_fuzz" "$out/mdns-corpus" "$@"
