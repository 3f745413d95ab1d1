#!/usr/bin/env bash
# Benchmark of a plug-in download from the transfer server, between two network namespaces
# joined by a veth pair: a synthetic plug-in (half random, half compressible bytes, about a
# thousand files per GiB) of each size given in MiB (default 256 and 2048) is served by the
# real executable and downloaded with curl. Reports the time to the first byte, the
# throughput, the same tree through `tar czf - DIR | cat >/dev/null` in the same run, and the
# serving process's peak resident memory (VmHWM).
# Usage (as root): bench/transfer_bench.sh [build/src/varnoth] [MiB...]
set -euo pipefail
cd "$(dirname "$0")/.."

exe="${1:-build/src/varnoth}"
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(256 2048)
tag=vnbench
. bench/transfer_namespaces.sh

profile='{"id":"bench-profile","email":"bench@test","role":"USER","status":"ACTIVE","createdAt":"2026"}'

# A tree of SIZE MiB in files of 1 MiB: every other file random, the rest repetitive text.
make_tree() {
  local dir="$1" mib="$2"
  mkdir -p "$dir/Contents/Resources"
  for i in $(seq 1 "$mib"); do
    if [ $((i % 2)) -eq 0 ]; then
      head -c 1048576 /dev/urandom > "$dir/Contents/Resources/r$i.bin"
    else
      yes "preset $i: gain=0.5 mix=1.0 attack=12ms release=240ms" | head -c 1048576 > "$dir/Contents/Resources/t$i.txt" || true
    fi
  done
}

printf '%-8s %12s %12s %14s %14s %12s\n' "MiB" "first byte" "download" "MB/s (input)" "tar czf | cat" "peak RSS"
for mib in "${sizes[@]}"; do
  root="$work/root-$mib"
  bundle="$root/usr/lib/vst3/Bench.vst3"
  make_tree "$bundle" "$mib"
  data="$work/data-$mib"
  mkdir -p "$data/share/com.Varnoth.desktop"
  printf '{"token":null,"profile":%s}' "$profile" > "$data/share/com.Varnoth.desktop/auth.json"
  printf '{"paths":{"com.bench":[{"format":"VST3","path":"%s"}]},"pkg_checked":[]}' "$bundle" \
    > "$data/share/com.Varnoth.desktop/plugin_paths.json"
  start_server "$exe" "$data" "$root"

  read -r first total bytes < <(ip netns exec "${tag}c" curl -s -o /dev/null -H 'X-Profile-Id: bench-profile' \
    -w '%{time_starttransfer} %{time_total} %{size_download}\n' http://192.168.79.1:17847/plugin/com.bench)
  peak="$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$server_pid/status")"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""

  start=$(date +%s.%N)
  tar czf - -C "$root/usr/lib/vst3" Bench.vst3 | cat > /dev/null || true
  baseline=$(echo "$(date +%s.%N) - $start" | bc)

  rate=$(echo "scale=1; $mib * 1.048576 / $total" | bc)
  printf '%-8s %11.2fs %11.2fs %14s %13.2fs %12s\n' "$mib" "$first" "$total" "$rate" "$baseline" "$peak"
  [ "$bytes" -gt 0 ] || echo "  (empty download: see $data/err.log)"
  rm -rf "$root" "$data"
done
