// Slow clients of a transfer server, as a hostile host on the LAN runs them: COUNT connections
// from LOCAL_ADDRESS that each send one line of a request head every 2 s and never finish it.
// Prints "open N closed M" every half second until killed.
// Usage: node slow_clients.mjs HOST PORT LOCAL_ADDRESS COUNT
import net from 'node:net';

const [host, port, localAddress, count] = process.argv.slice(2);
let open = 0;
let closed = 0;
for (let i = 0; i < Number(count); i++) {
  const socket = net.connect({ host, port: Number(port), localAddress });
  let drip;
  socket.on('connect', () => {
    open++;
    socket.write('GET /health HTTP/1.1\r\n');
    let line = 0;
    drip = setInterval(() => socket.write(`X-Drip-${line++}: 1\r\n`), 2000);
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    clearInterval(drip);
    closed++;
  });
}
setInterval(() => console.log(`open ${open} closed ${closed}`), 500);
