// Two copies of the application on one simulated LAN, for the browser tests of pulling: each
// copy runs in a network namespace of its own (with its own UTS host name, home, temporary,
// data and system folders), the two joined by a veth pair ("en0" on both sides, no default
// route), so their mDNS announcements and transfers never leave the two namespaces. The
// cloud stand-in and Chromium stay in the test's own namespace; the copies reach the stand-in,
// and Chromium reaches each copy's bridge, through socat relays over Unix sockets in the
// test's folder, at the same loopback address and port on both ends (the bridge checks the
// Host it is asked for). Needs root, ip, tc and socat; `lanSkipReason()` says why not.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startBackend, tempDir } from './harness.mjs';

const SUBNET = '192.168.79';

function run(argv) {
  const done = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8' });
  if (done.error || done.status !== 0) throw new Error(`${argv.join(' ')}: ${done.error ?? done.stderr.trim()}`);
  return done.stdout;
}

/**
 * Why a browser flow whose page starts presence (multicast DNS and the transfer server on the
 * LAN port 17847) cannot run here, or false when it can: it needs the network namespace of its
 * own that scripts/test-session.sh enters and marks with VARNOTH_TEST_NETNS=1.
 */
export const presenceSkip =
  process.env.VARNOTH_TEST_NETNS === '1'
    ? false
    : 'the page starts presence (multicast DNS, port 17847) and this run has no network namespace of its own';

/**
 * Shows `machine` ({id, name, model}) online to the page, as its presence list would on a LAN,
 * without a LAN: the page's `presence_list` answers it, a Linux copy at 192.168.50.2.
 */
export async function showOnline(page, { id, name, model }) {
  await page.route(/\/invoke\/presence_list$/, (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({
        ok: [{ machine_id: id, machine_name: name, model, platform: 'linux', ip: '192.168.50.2', port: 17847, version: '0.1.0' }],
      }),
    }),
  );
}

/** Why the two-copy tests cannot run here, or null when they can. */
export function lanSkipReason() {
  if (process.getuid?.() !== 0) return 'needs root to make network namespaces';
  for (const tool of ['ip', 'tc', 'socat']) {
    if (spawnSync(tool, ['-V'], { stdio: 'ignore' }).error) return `needs ${tool} to make and join network namespaces`;
  }
  const probe = `vnplp${process.pid}`;
  if (spawnSync('ip', ['netns', 'add', probe], { stdio: 'ignore' }).status !== 0) return 'cannot make network namespaces';
  spawnSync('ip', ['netns', 'del', probe], { stdio: 'ignore' });
  return null;
}

/**
 * Makes the two namespaces and the stand-in's relays. `startCopy(side)` starts copy "a" or
 * "b" (host name "studio-a" / "studio-b"); `stop()` ends every process started here and
 * removes the namespaces and folders.
 */
export async function startLan(standin) {
  const tag = `vnpl${process.pid}`;
  const work = tempDir('lan');
  const relays = [];
  const copies = {};
  const ns = (side) => `${tag}${side}`;
  const address = { a: `${SUBNET}.1`, b: `${SUBNET}.2` };

  // A relay process in its own process group, so that its per-connection children end with it.
  function relay(side, listen, connect) {
    const argv = ['socat', listen, connect];
    const child = spawn(side ? 'ip' : argv[0], side ? ['netns', 'exec', ns(side), ...argv] : argv.slice(1), {
      stdio: 'ignore',
      detached: true,
    });
    relays.push(child);
  }

  async function untilListening(side, port) {
    for (let i = 0; i < 100; i++) {
      const argv = ['ss', '-Hltn', `sport = :${port}`];
      const out = spawnSync(side ? 'ip' : argv[0], side ? ['netns', 'exec', ns(side), ...argv] : argv.slice(1), { encoding: 'utf8' }).stdout;
      if (out?.trim()) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`nothing listens on port ${port} ${side ? `in namespace ${ns(side)}` : 'here'}`);
  }

  const lan = {
    address,
    namespace: ns,
    copies,
    /** Runs a command in the namespace of copy `side`; resolves with its output. */
    exec: (side, argv) => run(['ip', 'netns', 'exec', ns(side), ...argv]),
    async startCopy(side) {
      const dataHome = join(work.path, side);
      const tmp = join(dataHome, 'tmp');
      mkdirSync(tmp, { recursive: true });
      const backend = await startBackend({
        dataHome,
        apiBase: standin.url,
        env: { TMPDIR: tmp, VARNOTH_MDNS_TTLS: '3,3' },
        launch: ([exe, ...args], port) => {
          const socket = join(work.path, `${side}-bridge.sock`);
          relay(side, `UNIX-LISTEN:${socket},fork`, `TCP:127.0.0.1:${port}`);
          relay(null, `TCP-LISTEN:${port},bind=127.0.0.1,fork,reuseaddr`, `UNIX-CONNECT:${socket}`);
          return ['ip', 'netns', 'exec', ns(side), 'unshare', '-u', '--', 'bash', '-c', `hostname studio-${side} && exec "$0" "$@"`, exe, ...args];
        },
      });
      await untilListening(null, new URL(backend.url).port);
      copies[side] = { backend, root: join(dataHome, 'system'), home: join(dataHome, 'home'), tmp };
      return copies[side];
    },
    async stop() {
      for (const copy of Object.values(copies)) await copy.backend.stop();
      for (const child of relays) {
        try {
          process.kill(-child.pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      for (const side of ['a', 'b']) spawnSync('ip', ['netns', 'del', ns(side)], { stdio: 'ignore' });
      work.remove();
    },
  };

  try {
    for (const side of ['a', 'b']) run(['ip', 'netns', 'add', ns(side)]);
    run(['ip', 'link', 'add', `${tag}x`, 'netns', ns('a'), 'type', 'veth', 'peer', 'name', `${tag}y`, 'netns', ns('b')]);
    run(['ip', '-n', ns('a'), 'link', 'set', `${tag}x`, 'name', 'en0']);
    run(['ip', '-n', ns('b'), 'link', 'set', `${tag}y`, 'name', 'en0']);
    const cloudPort = new URL(standin.url).port;
    const cloudSocket = join(work.path, 'cloud.sock');
    relay(null, `UNIX-LISTEN:${cloudSocket},fork`, `TCP:127.0.0.1:${cloudPort}`);
    for (const side of ['a', 'b']) {
      run(['ip', '-n', ns(side), 'link', 'set', 'lo', 'up']);
      run(['ip', '-n', ns(side), 'addr', 'add', `${address[side]}/24`, 'dev', 'en0']);
      run(['ip', '-n', ns(side), 'link', 'set', 'en0', 'up']);
      const links = run(['ip', '-n', ns(side), '-o', 'link']).split('\n').filter(Boolean).map((l) => l.split(': ')[1].replace(/@.*/, ''));
      if (links.sort().join(' ') !== 'en0 lo') throw new Error(`namespace ${ns(side)} has other links: ${links.join(' ')}`);
      relay(side, `TCP-LISTEN:${cloudPort},bind=127.0.0.1,fork,reuseaddr`, `UNIX-CONNECT:${cloudSocket}`);
      await untilListening(side, cloudPort);
    }
  } catch (e) {
    await lan.stop();
    throw e;
  }
  return lan;
}
