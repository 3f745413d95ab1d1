// The real window's start on the test session's display: `varnoth` started on a data folder
// holding a signed-in account and its cached library of 10,000 plug-ins (each with an image
// address), until the first rows are on screen, next to `varnoth` started on an empty data
// folder, until the sign-in card is on screen; alternately, a few runs of each. Then, in the
// last signed-in window, how long a typed search character takes to update the list and the
// count (twenty characters, typed and deleted in turn), and the peak memory of its process over
// five uploads of a 5 MiB catalog image through the window's message handler. Run from the
// repository root after a build:
//
//   dbus-run-session -- bash scripts/test-session.sh node --experimental-websocket bench/window_start.mjs [RUNS]
//
// (--post-objects posts the uploads as the page did before it posted each call as JSON text.)
//
// What is on screen is read from the page itself through WebKit's remote inspector (on a
// loopback port of each run), polled every few milliseconds: the time is the page's own clock
// (epoch milliseconds) when it first showed the element, less the moment the process was
// started; each is also given from the page's own start (the navigation's time origin), which
// leaves out how long the process and its web view took to start. The typed character is an
// input event on the search field, as a key gives it.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, invokeBridge, startSession, tempDir, varnothExe } from '../tests/e2e/harness.mjs';
import { inspectPage } from '../tests/e2e/window.mjs';
import { benchInventory } from './library_fixture.mjs';

const RUNS = Number(process.argv[2] ?? 5);
// The window's message handler before it took calls as JSON text took them as objects.
const POST_OBJECTS = process.argv.includes('--post-objects');
const UPLOADS = 5;
const PLUGINS = 10000;
const CHARACTERS = 20;  // typed and deleted in turn
const POLL_MS = 10;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts the window on `dataHome`; resolves once the page's `selector` is on screen. */
async function startWindow(dataHome, apiBase, selector) {
  const inspector = `127.0.0.1:${await freePort()}`;
  const home = join(dataHome, 'home');
  const layoutRoot = join(dataHome, 'system');
  mkdirSync(home, { recursive: true });
  mkdirSync(layoutRoot, { recursive: true });
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    HOME: home,
    VARNOTH_LAYOUT_ROOT: layoutRoot,
    Varnoth_API_BASE_URL: apiBase,
    WEBKIT_INSPECTOR_HTTP_SERVER: inspector,
    VARNOTH_TRACE_COMMANDS: '1',
  };
  const started = Date.now();
  const child = spawn(varnothExe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.kill('SIGTERM');
    await exited;
  };
  try {
    const page = await inspectPage(inspector, started + 60000);
    const probe = `JSON.stringify({ at: performance.timeOrigin + performance.now(), origin: performance.timeOrigin,
      shown: !!document.querySelector(${JSON.stringify(selector)}),
      overlay: !!document.querySelector('[data-testid=loading-overlay]') })`;
    let shown;
    let readable;
    let pageStart;
    while (readable === undefined) {
      if (Date.now() > started + 60000) throw new Error(`${selector} not shown within 60 s`);
      const seen = JSON.parse((await page.evaluate(probe)) ?? '{}');
      if (seen.origin !== undefined) pageStart = seen.origin - started;
      if (seen.shown && shown === undefined) shown = seen.at - started;
      if (seen.shown && !seen.overlay) readable = seen.at - started;
      else await sleep(POLL_MS);
    }
    return { shown, readable, pageStart, page, stop, pid: child.pid, answered: (cmd) => stderr.split(`[shell] ${cmd}: `).length - 1 };
  } catch (e) {
    await stop();
    throw e;
  }
}

// One typed character in the page's search field, from its input event to the count's new
// text on screen (the next frame after it changed); the page keeps the time for the next poll.
const TYPE = (text) => `window.__typed = undefined; new Promise((resolve) => {
  const input = document.querySelector('main input[type=text]');
  const count = document.querySelector('[data-testid=result-count]');
  const before = count.textContent;
  const observer = new MutationObserver(() => {
    if (count.textContent === before) return;
    observer.disconnect();
    requestAnimationFrame(() => resolve(performance.now() - typed));
  });
  observer.observe(count, { childList: true, characterData: true, subtree: true });
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  input.focus();
  const typed = performance.now();
  set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event('input', { bubbles: true }));
}).then((ms) => (window.__typed = ms)), 0`;

async function typeOne(page, text) {
  await page.evaluate(TYPE(text));
  for (;;) {
    const ms = await page.evaluate('window.__typed');
    if (typeof ms === 'number') return ms;
    await sleep(POLL_MS);
  }
}

// The peak resident memory of a process (VmHWM), in MiB.
function peakMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

// A 5 MiB image uploaded through the window's message handler, as the page posts the call.
async function uploadOne(win, n) {
  const post = POST_OBJECTS ? 'handler.postMessage(call)' : 'handler.postMessage(JSON.stringify(call))';
  await win.page.evaluate(`{
    const bytes = new Array(5 * 1024 * 1024);
    let x = 7;
    for (let i = 0; i < bytes.length; i++) bytes[i] = (x = (x * 1103515245 + 12345) >>> 0) & 255;
    const call = { id: -${n}, cmd: 'admin_upload_catalog_image',
      args: { bundleId: 'com.bench.p00001', bytes, filename: 'image.png', mimeType: 'image/png' } };
    const handler = window.webkit.messageHandlers.varnoth;
    ${post};
  } 0`);
  while (win.answered('admin_upload_catalog_image') < n) await sleep(50);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `median ${median(xs).toFixed(0)} ms  (${Math.min(...xs).toFixed(0)} to ${Math.max(...xs).toFixed(0)})`;
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms  (${xs.map((x) => x.toFixed(0)).join(', ')})`;

const session = await startSession({
  dataPrefix: 'bench-window',
  account: { email: 'bench@example.com', password: 'bench-password' },
  prepare: ({ cloud, here }) => cloud.submitInventory(here, benchInventory(PLUGINS)),
  open: false,
});
const empty = tempDir('bench-window-empty');
try {
  // The library as a sync saves it, with an image address per plug-in (on a closed loopback
  // port, so that the downloads fail at once), held by the data folder of a signed-in account.
  const library = await invokeBridge(session.backend, 'sync_from_db');
  for (const m of library.machines) for (const p of m.plugins) p.image_url = `http://127.0.0.1:9/img/${p.id}.png`;
  await invokeBridge(session.backend, 'persist_cache', { data: library });
  await session.backend.stop();
  session.backend = undefined;
  // Each run's start synchronises and saves the library anew; the next starts from this one.
  const cacheFile = join(session.data.path, 'com.Varnoth.desktop', 'cache.json');
  const cached = readFileSync(cacheFile);

  const signIn = { shown: [], fromPage: [] };
  const rows = { shown: [], readable: [], fromPage: [], readableFromPage: [] };
  const typing = [];
  const uploads = [];
  for (let run = 0; run < RUNS; run++) {
    const card = await startWindow(empty.path, session.standin.url, '[data-testid=auth-card]');
    signIn.shown.push(card.shown);
    signIn.fromPage.push(card.shown - card.pageStart);
    card.page.close();
    await card.stop();

    writeFileSync(cacheFile, cached);
    const win = await startWindow(session.data.path, session.standin.url, '[data-testid=plugin-row]');
    rows.shown.push(win.shown);
    rows.readable.push(win.readable);
    rows.fromPage.push(win.shown - win.pageStart);
    rows.readableFromPage.push(win.readable - win.pageStart);
    if (run === RUNS - 1) {
      // Typed once the page has gone idle: the image download that follows a synchronisation
      // (here 10,000 failing look-ups) has ended.
      const idle = `(() => { const pill = document.querySelector('[data-testid=image-pill]');
        return !pill || pill.textContent.includes('Done'); })()`;
      const waitUntil = Date.now() + 60000;
      while (!(await win.page.evaluate(idle)) && Date.now() < waitUntil) await sleep(50);
      await sleep(1000);
      for (let i = 0; i < CHARACTERS; i++) {
        typing.push(await typeOne(win.page, i % 2 === 0 ? String((i % 9) + 1) : ''));
        await sleep(200);
      }
    }
    if (run === RUNS - 1) {
      const peaks = [peakMiB(win.pid)];
      for (let n = 1; n <= UPLOADS; n++) {
        await uploadOne(win, n);
        peaks.push(peakMiB(win.pid));
      }
      uploads.push(...peaks);
    }
    win.page.close();
    await win.stop();
  }
  console.log(`the window under Xvfb, ${RUNS} runs each, alternately (times from the start of the process)`);
  console.log(`  empty data folder, sign-in card shown:           ${fmt(signIn.shown)}`);
  console.log(`  cached library, first rows shown:                ${fmt(rows.shown)}`);
  console.log(`  cached library, rows readable (no sync overlay): ${fmt(rows.readable)}`);
  console.log(`  the same from the page's own start (its navigation), without the window's start:`);
  console.log(`    sign-in card shown:  ${fmt(signIn.fromPage)}`);
  console.log(`    first rows shown:    ${fmt(rows.fromPage)}`);
  console.log(`    rows readable:       ${fmt(rows.readableFromPage)}`);
  console.log(`  a typed search character (${CHARACTERS}, typed and deleted): ${spread(typing)}`);
  console.log(`  peak memory of the window's process before and after each of ${UPLOADS} uploads of 5 MiB: ${uploads.map((m) => m.toFixed(1)).join(', ')} MiB`);
} finally {
  empty.remove();
  await session.stop();
}
