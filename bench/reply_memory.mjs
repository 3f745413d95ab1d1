// The back end's peak memory when the cloud service answers the library's synchronisation
// with broken replies: the real executable behind its automation bridge, signed in, pointed
// at a service of this script's own that serves one shape of reply at a time; for each shape
// a fresh back end, its idle peak (VmHWM), then `sync_from_db` and the peak until it answers.
// A back end whose resident memory passes --stop-mib (default 4096) is killed and reported so.
//
//   dbus-run-session -- bash scripts/test-session.sh node bench/reply_memory.mjs [--stop-mib N] [--only TEXT]
//
// VARNOTH_EXE picks the executable (tests/e2e/harness.mjs), so the code before a change can
// be measured with the same shapes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { argv } from 'node:process';
import { invokeBridge, startBackend, tempDir } from '../tests/e2e/harness.mjs';

function option(name, fallback) {
  const i = argv.indexOf(name);
  return i < 0 ? fallback : argv[i + 1];
}
const stopMib = Number(option('--stop-mib', 4096));
const only = option('--only', '');
const MiB = 1 << 20;

// `head`, then `element` and "," again and again up to `total` bytes (without end when 0),
// then the last element and "]".
async function stream(res, head, element, total) {
  res.writeHead(200, total ? { 'Content-Type': 'application/json', 'Content-Length': total } : { 'Content-Type': 'application/json' });
  const chunk = Buffer.from((element + ',').repeat(Math.ceil(MiB / (element.length + 1))));
  const tail = element + ']';
  let sent = 0;
  let closed = false;
  let waiting = null;
  res.once('close', () => {
    closed = true;
    waiting?.(false);
  });
  const write = (data) =>
    new Promise((resolve) => {
      if (closed) return resolve(false);
      sent += data.length;
      if (res.write(data)) return resolve(true);
      waiting = resolve;
      res.once('drain', () => {
        waiting = null;
        resolve(true);
      });
    });
  if (!(await write(Buffer.from(head)))) return;
  for (;;) {
    if (total && sent + chunk.length + tail.length >= total) {
      await write(Buffer.from(' '.repeat(total - sent - tail.length) + tail));
      break;
    }
    if (!(await write(chunk))) return;
  }
  res.end();
}

const machines = (count) =>
  JSON.stringify(Array.from({ length: count }, (_, i) => ({ id: i + 1, name: `m${i + 1}`, model: 'x', createdAt: '2026-01-01', pluginsCount: 0 })));
const smallest = '[1,1,"a",null,null,null,null,"fx",null,null,null]';
const sixteen = (res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(machines(16));
};
// A large real library for comparison: 16 machines of `count` plug-ins each, records as the
// service writes them.
const realPlugins = (count) => (req, res) => {
  const machine = Number(new URL(req.url, 'http://x').searchParams.get('machineId'));
  const list = Array.from({ length: count }, (_, i) => ({
    id: machine * 100000 + i, machineId: machine, name: `Plugin ${i}`, vendor: `Vendor ${i % 50}`,
    vendorUrl: 'https://vendor.example', vendorEmail: 'info@vendor.example', version: '1.2.3', type: i % 7 ? 'fx' : 'instrument',
    categories: ['Fx', 'EQ'], bundleIdentifier: `com.vendor${i % 50}.plugin${i}`,
    catalog: { imageUrl: `https://images.example/${i}.png`, description: null, status: 'APPROVED' },
  }));
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(list));
};
const shapes = [
  ['16 machines of 2,000 real plug-ins each', sixteen, realPlugins(2000)],
  ['16 machines of 5,000 real plug-ins each', sixteen, realPlugins(5000)],
  ['16 machines of 10,000 real plug-ins each', sixteen, realPlugins(10000)],
  ['16 machines, plug-in lists of 60 MiB of [0,0,...]', sixteen, (res) => stream(res, '[', '0', 60 * MiB)],
  ['16 machines, endless plug-in lists [0,0,...', sixteen, (res) => stream(res, '[', '0', 0)],
  ['16 machines, 60 MiB of the smallest valid plug-in records', sixteen, (res) => stream(res, '[', smallest, 60 * MiB)],
  ['16 machines, 8 MiB each of the smallest valid plug-in records', sixteen, (res) => stream(res, '[', smallest, 8 * MiB)],
  ['16 machines, 4 MiB each of [0,0,...]', sixteen, (res) => stream(res, '[', '0', 4 * MiB)],
  ['16 machines, 4 MiB each of [[0,0,...]]', sixteen, (res) => stream(res, '[[', '0', 4 * MiB)],
  ['/machines of 127 MiB of [{},{},...]', (res) => stream(res, '[', '{}', 127 * MiB)],
  ['/machines of 127 MiB of [0,0,...]', (res) => stream(res, '[', '0', 127 * MiB)],
  ['/machines without end [0,0,...', (res) => stream(res, '[', '0', 0)],
].filter(([title]) => title.includes(only));

let shape;
const service = createServer((req, res) => {
  const path = req.url.split('?')[0];
  if (path === '/machines') return shape[1](res);
  if (path === '/plugins') return shape[2].length === 2 ? shape[2](req, res) : shape[2](res);
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(path === '/favorites' ? '{"names":[]}' : '{}');
});
await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
const apiBase = `http://127.0.0.1:${service.address().port}`;

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kb('VmRSS') / 1024, hwm: kb('VmHWM') / 1024 };
}

console.log(`executable: ${process.env.VARNOTH_EXE ?? 'build/src/varnoth'}`);
for (shape of shapes) {
  const data = tempDir('reply-memory');
  const app = join(data.path, 'com.Varnoth.desktop');
  mkdirSync(app, { recursive: true });
  const profile = { id: 'p1', email: 'memory@example.test', role: 'USER', status: 'ACTIVE', createdAt: '2026-01-01' };
  writeFileSync(join(app, 'auth.json'), JSON.stringify({ token: 'bench-token', profile }));
  const backend = await startBackend({ dataHome: data.path, apiBase });
  try {
    await new Promise((r) => setTimeout(r, 1000));
    const idle = memory(backend.pid).hwm;
    let killed = false;
    const watch = setInterval(() => {
      try {
        if (memory(backend.pid).rss > stopMib) {
          killed = true;
          process.kill(backend.pid, 'SIGKILL');
        }
      } catch {}
    }, 20);
    const t0 = Date.now();
    let answer;
    try {
      await invokeBridge(backend, 'sync_from_db', {});
      answer = 'answered a library';
    } catch (e) {
      answer = killed ? `killed at ${stopMib} MiB resident` : `error: ${String(e.message).slice(0, 160)}`;
    }
    clearInterval(watch);
    const ms = Date.now() - t0;
    let peak = '';
    try {
      const m = memory(backend.pid);
      peak = `peak ${m.hwm.toFixed(0)} MiB (+${(m.hwm - idle).toFixed(0)} MiB), after it ${m.rss.toFixed(0)} MiB`;
    } catch {
      peak = `peak over ${stopMib} MiB`;
    }
    console.log(`${shape[0]}: idle ${idle.toFixed(0)} MiB, ${peak}, ${ms} ms; ${answer}`);
  } finally {
    await backend.stop();
    data.remove();
  }
}
service.close();
service.closeAllConnections?.();
