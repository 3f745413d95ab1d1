// Browser-test harness: runs the real back end behind its automation bridge
// (`varnoth --bridge 127.0.0.1:PORT`) with a data folder of its own, and drives the page it
// serves with Debian's Chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(join(repoRoot, 'frontend', 'package.json'))('playwright-core');

export const varnothExe = process.env.VARNOTH_EXE ?? join(repoRoot, 'build', 'src', 'varnoth');

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), `varnoth-e2e-${prefix}-`));
  return { path: dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts the back end with its application data under `dataHome` and waits for the line
 * "bridge listening on http://HOST:PORT/#token=TOKEN". Resolves with that address, the token
 * and a stop function.
 */
export async function startBackend({ dataHome, startTimeoutMs = 20000 }) {
  const port = await freePort();
  const child = spawn(varnothExe, ['--bridge', `127.0.0.1:${port}`], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no bridge line within ${startTimeoutMs} ms\n${stderr}`)), startTimeoutMs);
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /^bridge listening on (http:\/\/\S+)$/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`varnoth exited (${code ?? signal}) before the bridge was up\n${stderr}`));
    });
  });

  const token = new URL(url).hash.replace(/^#token=/, '');
  return {
    url,
    token,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** A headless Chromium with a fresh profile; close() also removes the profile. */
export async function launchBrowser() {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile.path, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      profile.remove();
    },
  };
}
