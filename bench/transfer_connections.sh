#!/usr/bin/env bash
# Benchmark of the transfer server's connections: the real executable serves in one network
# namespace, and a client in another (joined by a veth pair) asks `/health` over a fresh
# connection each time, CONNECTIONS in all with CONCURRENCY at once (default 20000 and 64).
# Reports the connections served per second and the median and 99th percentile of their time.
# Usage (as root): bench/transfer_connections.sh [build/src/varnoth] [CONNECTIONS] [CONCURRENCY]
set -euo pipefail
cd "$(dirname "$0")/.."

exe="${1:-build/src/varnoth}"
connections="${2:-20000}"
concurrency="${3:-64}"
. scripts/node-path.sh
tag=vnconn
. bench/transfer_namespaces.sh
data="$work/data"
mkdir -p "$data/share/com.Varnoth.desktop" "$work/root"
printf '{"token":null,"profile":{"id":"bench","email":"bench@test","role":"USER","status":"ACTIVE","createdAt":"2026"}}' \
  > "$data/share/com.Varnoth.desktop/auth.json"
start_server "$exe" "$data" "$work/root"

# The server bounds one address to 16 open connections: the client's sockets take turns
# among addresses of its own on the veth.
for i in $(seq 3 18); do ip -n "${tag}c" addr add "192.168.79.$i/24" dev en0; done
cat > "$work/client.mjs" <<'EOF'
import net from 'node:net';
const [total, concurrency] = process.argv.slice(2).map(Number);
const times = [];
let started = 0;
function one(address) {
  return new Promise((resolve, reject) => {
    const begin = process.hrtime.bigint();
    const socket = net.connect({ host: '192.168.79.1', port: 17847, localAddress: address });
    let answer = '';
    socket.on('connect', () => socket.write('GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'));
    socket.on('data', (d) => (answer += d));
    socket.on('error', reject);
    socket.on('close', () => {
      if (!answer.endsWith('ok')) return reject(new Error('unexpected answer: ' + answer));
      times.push(Number(process.hrtime.bigint() - begin) / 1e6);
      resolve();
    });
  });
}
async function worker(k) {
  const address = `192.168.79.${3 + (k % 16)}`;
  while (started < total) {
    started += 1;
    await one(address);
  }
}
const begin = process.hrtime.bigint();
await Promise.all(Array.from({ length: concurrency }, (_, k) => worker(k)));
const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
console.log(`${total} connections, ${concurrency} at once: ${(total / seconds).toFixed(0)} per second, median ${at(0.5)} ms, p99 ${at(0.99)} ms`);
EOF
ip netns exec "${tag}c" node "$work/client.mjs" "$connections" "$concurrency"
