// The real window on the test session's display: `varnoth` started on a data folder, its page
// read and driven through WebKit's remote inspector (on a loopback port of the run), the window
// found by its process id and title for input typed or clicked into it with xdotool.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { freePort, repoRoot, varnothExe } from './harness.mjs';

// Node 20 has no WebSocket without --experimental-websocket; undici's is the same one.
const WebSocketClient = globalThis.WebSocket ?? createRequire(join(repoRoot, 'frontend', 'package.json'))('undici').WebSocket;

const POLL_MS = 10;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Why the window cannot be tested here, or false. */
export const windowSkip = (() => {
  if (!process.env.DISPLAY) return 'no DISPLAY: run inside scripts/test-session.sh';
  for (const tool of ['xdotool', 'xwininfo']) {
    try {
      execFileSync('which', [tool], { stdio: 'ignore' });
    } catch {
      return `no ${tool}`;
    }
  }
  return false;
})();

/** The remote inspector's connection to the window's page, for evaluating expressions there. */
export async function inspectPage(address, deadline) {
  let row;
  while (!row) {
    if (Date.now() > deadline) throw new Error('no inspectable page');
    try {
      const listing = await (await fetch(`http://${address}/`)).text();
      row = [...listing.matchAll(/class="targeturl">([^<]*)<.*?\/(socket\/\d+\/\d+\/WebPage)/g)].find(([, url]) =>
        url.startsWith('varnoth://'),
      );
    } catch {
      // Not listening yet.
    }
    if (!row) await sleep(POLL_MS);
  }
  const socket = new WebSocketClient(`ws://${address}/${row[2]}`);
  const waiting = new Map();
  let target;
  let nextId = 1;
  const ready = new Promise((resolve, reject) => {
    socket.onerror = () => reject(new Error('remote inspector: connection failed'));
    socket.onmessage = ({ data }) => {
      const message = JSON.parse(data);
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        target = message.params.targetInfo.targetId;
        resolve();
      }
      if (message.method === 'Target.dispatchMessageFromTarget') {
        const reply = JSON.parse(message.params.message);
        waiting.get(reply.id)?.(reply.result?.result?.value);
        waiting.delete(reply.id);
      }
    };
  });
  await ready;
  return {
    evaluate(expression) {
      const id = nextId++;
      const inner = { id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } };
      socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify(inner) } }));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    close: () => socket.close(),
  };
}

/**
 * The id of the viewable window titled "Varnoth" of process `pid` (by the process id the window
 * carries), or null: another program's window of that title on the display is never taken.
 */
function windowId(pid) {
  const found = spawnSync('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^Varnoth$'], { encoding: 'utf8' });
  return (
    found.stdout
      .split('\n')
      .filter(Boolean)
      .find((id) => /Map State: IsViewable/.test(spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout)) ?? null
  );
}

/**
 * Starts the window on `dataHome` against the service at `apiBase`: resolves with its page, its
 * X window's id and `stop`, once the page can be inspected and the window is shown.
 */
export async function openWindow(dataHome, apiBase, timeoutMs = 60000) {
  const inspector = `127.0.0.1:${await freePort()}`;
  const home = join(dataHome, 'home');
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, XDG_DATA_HOME: dataHome, HOME: home, Varnoth_API_BASE_URL: apiBase, WEBKIT_INSPECTOR_HTTP_SERVER: inspector };
  const child = spawn(varnothExe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  try {
    const deadline = Date.now() + timeoutMs;
    const page = await inspectPage(inspector, deadline);
    let id = windowId(child.pid);
    while (!id) {
      if (Date.now() > deadline) throw new Error(`no window titled Varnoth\n${stderr}`);
      await sleep(100);
      id = windowId(child.pid);
    }
    return { page, id, stop, stderr: () => stderr };
  } catch (e) {
    await stop();
    throw e;
  }
}
