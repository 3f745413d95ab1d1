// First paint of a cached library of 10,000 plug-ins (each with an image address) in Chromium
// through the automation bridge, next to the first paint of an empty document of the same
// origin, over a few runs; how long a typed search character takes to update the list and the
// count (ten a run, typed and deleted in turn); and the first rows when the back end has just
// started on that library, as at the application's start; of the first rows also the page's own
// share, from the end of the library's answer. The first rows and the empty document are also
// measured in a Chromium driven only through its page and script domains: the test driver
// follows every response of the page through the browser's network domain, which costs the
// page's thread tens of milliseconds for an answer of megabytes and nothing for the empty
// document. Run from the repository root after a build:
//
//   dbus-run-session -- bash scripts/test-session.sh node --experimental-websocket bench/library_page.mjs [runs]
import { spawn } from 'node:child_process';
import { CHROMIUM_ARGS, freePort, invokeBridge, startBackend, startSession, tempDir, until } from '../tests/e2e/harness.mjs';
import { benchInventory, fmt, median } from './library_fixture.mjs';

const RUNS = Number(process.argv[2] ?? 5);
// With --timeline: each bridge call the start-up made before its first rows, per run (from the
// resource timing of its requests, in the page's clock).
const TIMELINE = process.argv.includes('--timeline');
const PLUGINS = 10000;
const CHARACTERS = 10;  // typed and deleted in turn, per run

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const EMAIL = 'bench@example.com';
const PASSWORD = 'bench-password';

// Marks, in the page's own clock, when the first row and the count are on screen.
const PROBE = `
  window.__bench = {};
  new MutationObserver(() => {
    if (window.__bench.rows === undefined && document.querySelector('[data-testid=plugin-row]')) {
      const seen = performance.now();
      window.__bench.rows = seen;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          window.__bench.painted = performance.now();
          console.debug('bench: rows painted');
        }),
      );
    }
  }).observe(document, { childList: true, subtree: true });
`;

// Waits for the next key: from its event to the frame after the count's text changed (when
// that frame begins, and once it has been drawn: the first task after it).
const WATCH_COUNT = () => {
  const count = document.querySelector('[data-testid=result-count]');
  const before = count.textContent;
  window.__typed = new Promise((resolve) => {
    let down;
    window.addEventListener('keydown', (e) => (down = e.timeStamp), { once: true, capture: true });
    new MutationObserver((_, obs) => {
      if (count.textContent === before) return;
      obs.disconnect();
      requestAnimationFrame(() => {
        const frame = performance.now() - down;
        const after = new MessageChannel();
        after.port1.onmessage = () => resolve([frame, performance.now() - down]);
        after.port2.postMessage(null);
      });
    }).observe(count, { childList: true, characterData: true, subtree: true });
  });
};

// The page's requests up to its first rows but the image look-ups, one line each: started,
// sent, first byte, end, size, address.
function startupTimeline() {
  const { rows, painted } = window.__bench;
  const nav = performance.getEntriesByType('navigation')[0];
  const lines = [`  document ${nav.responseEnd.toFixed(0)}  DOMContentLoaded ${nav.domContentLoadedEventEnd.toFixed(0)}`];
  for (const e of performance.getEntriesByType('resource')) {
    if (e.startTime > painted || /image_path|image_for_url/.test(e.name)) continue;
    const name = decodeURIComponent(new URL(e.name).pathname);
    lines.push(
      `  ${e.startTime.toFixed(0).padStart(5)} ${e.requestStart.toFixed(0).padStart(5)} ${e.responseStart.toFixed(0).padStart(5)} ${e.responseEnd.toFixed(0).padStart(5)}` +
        `  ${String(e.encodedBodySize).padStart(8)}  ${name}`,
    );
  }
  lines.push(`  rows in the document ${rows.toFixed(0)}, painted ${painted.toFixed(0)}`);
  return lines.join('\n');
}

// The page's own share of the first rows: from the end of the cached library's answer to the
// first rows on screen (reading the answer, adopting it, drawing and painting the rows).
function pageShare() {
  const answer = performance.getEntriesByType('resource').find((e) => e.name.includes('/invoke/load_local_cache'));
  return window.__bench.painted - answer.responseEnd;
}

/**
 * A headless Chromium of its own, driven over the DevTools protocol with only its page and
 * script domains enabled; `load(url, expression)` navigates and resolves with the expression's
 * first value in the new document other than undefined or null.
 */
async function plainChromium() {
  const profile = tempDir('plain-profile');
  const port = await freePort();
  const child = spawn('/usr/bin/chromium', [
    ...CHROMIUM_ARGS, '--window-size=1280,800', `--user-data-dir=${profile.path}`,
    // As the driver starts it: a page that is not in front is not slowed down.
    '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows', '--disable-renderer-backgrounding',
    `--remote-debugging-port=${port}`, 'about:blank',
  ], { stdio: 'ignore', detached: true });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let target;
  for (let i = 0; i < 200 && !target; i++) {
    await sleep(50);
    target = await fetch(`http://127.0.0.1:${port}/json/list`)
      .then((r) => r.json())
      .then((list) => list.find((t) => t.type === 'page'))
      .catch(() => undefined);
  }
  if (!target) throw new Error('plain Chromium: no page to drive');
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('plain Chromium: connection failed'));
  });
  const waiting = new Map();
  let nextId = 1;
  let loaded = () => {};
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    if (message.method === 'Page.loadEventFired') loaded();
    waiting.get(message.id)?.(message.result);
    waiting.delete(message.id);
  };
  const send = (method, params = {}) =>
    new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      socket.send(JSON.stringify({ id, method, params }));
    });
  await send('Page.enable');
  await send('Page.addScriptToEvaluateOnNewDocument', { source: PROBE });
  let navigation = 0;
  return {
    /** Opens `url` (or stays, for null) and resolves with `expression`'s first value there. */
    async load(url, expression) {
      // A mark in the address tells the new document from the one before.
      const mark = url === null ? `run${navigation}` : `run${++navigation}`;
      if (url !== null) {
        const load = new Promise((resolve) => (loaded = resolve));
        await send('Page.navigate', { url: `${url}${url.includes('#') ? '&' : '#'}${mark}` });
        // Asked only after the load event, and seldom, so the asking does not hold the page up.
        await load;
      }
      const probe = `location.hash.endsWith(${JSON.stringify(mark)}) ? (${expression}) : undefined`;
      for (const deadline = Date.now() + 60000; Date.now() < deadline; await sleep(50)) {
        const value = (await send('Runtime.evaluate', { expression: probe, returnByValue: true }))?.result?.value;
        if (value !== undefined && value !== null) return value;
      }
      throw new Error(`plain Chromium: ${url} showed nothing`);
    },
    async idle() {
      const expression = `new Promise((resolve) => requestIdleCallback(() => resolve(true), { timeout: 5000 }))`;
      await send('Runtime.evaluate', { expression, awaitPromise: true });
      await sleep(700);
    },
    async close() {
      socket.close();
      // The browser and its helper processes, which write to the profile until they end.
      process.kill(-child.pid, 'SIGTERM');
      await exited;
      for (let i = 0; ; i++) {
        try {
          profile.remove();
          break;
        } catch (e) {
          if (i === 50) throw e;
          await sleep(100);
        }
      }
    },
  };
}

const FIRST_PAINT = `performance.getEntriesByName('first-contentful-paint')[0]?.startTime`;

const spread = (xs) =>
  `median ${median(xs).toFixed(1)} ms  (${Math.min(...xs).toFixed(1)} to ${Math.max(...xs).toFixed(1)}, ${xs.length} characters)`;

// Opens the page at `url` and waits for its first rows on screen. The probe says so on the
// console: waiting by evaluating in the page would load the driver's own script into it while
// it starts (about 7 ms of the page's thread, in the middle of its start-up).
async function openUntilRows(url) {
  const painted = page.waitForEvent('console', { predicate: (m) => m.text() === 'bench: rows painted', timeout: 60000 });
  await page.goto(url);
  await painted;
}

const session = await startSession({
  dataPrefix: 'bench-data',
  account: { email: EMAIL, password: PASSWORD },
  prepare: ({ cloud, here }) => cloud.submitInventory(here, benchInventory(PLUGINS)),
});
const { backend, page } = session;  // the first back end; the last runs start others
try {
  await page.getByTestId('main-layout').waitFor({ timeout: 60000 });
  await until(async () => (await page.getByTestId('result-count').count()) > 0, 'the library', 60000);
  await page.getByTestId('loading-overlay').waitFor({ state: 'detached', timeout: 60000 }).catch(() => {});

  // The library as the last sync saved it, with an image address per plug-in (on a closed
  // loopback port, so the downloads the drawn rows ask for fail at once).
  const library = await invokeBridge(backend, 'load_local_cache');
  for (const m of library.machines) for (const p of m.plugins) p.image_url = `http://127.0.0.1:9/img/${p.id}.png`;
  await page.addInitScript(PROBE);

  const origin = new URL(backend.url).origin;
  const empty = [];
  const first = [];
  const typing = [];
  const typingDrawn = [];
  const share = [];
  for (let run = 0; run < RUNS; run++) {
    await page.goto(`${origin}/assets/empty-document`);
    empty.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? performance.now()));

    await invokeBridge(backend, 'persist_cache', { data: library });
    await openUntilRows(backend.url);
    first.push(await page.evaluate(() => window.__bench.painted));
    share.push(await page.evaluate(pageShare));
    if (TIMELINE) console.log(await page.evaluate(startupTimeline));

    // Typed characters, each from its key event to the count's new text on screen, once the
    // start-up synchronisation has ended and the page has gone idle after adopting its answer:
    // a digit, then deleting it, in turn.
    await page.getByTestId('loading-overlay').waitFor({ state: 'detached', timeout: 60000 }).catch(() => {});
    await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout: 5000 })));
    await page.waitForTimeout(500);
    const input = page.getByRole('main').getByRole('textbox');
    await input.fill('');
    await input.focus();
    for (let i = 0; i < CHARACTERS; i++) {
      await page.evaluate(WATCH_COUNT);
      if (i % 2 === 0) await page.keyboard.type(String((i % 9) + 1));
      else await page.keyboard.press('Backspace');
      const [frame, drawn] = await page.evaluate(() => window.__typed);
      typing.push(frame);
      typingDrawn.push(drawn);
      await page.waitForTimeout(200);
    }
  }
  // The same, in a Chromium without the driver's network domain.
  await page.goto('about:blank');
  const plain = await plainChromium();
  const plainEmpty = [];
  const plainFirst = [];
  try {
    for (let run = 0; run < RUNS; run++) {
      plainEmpty.push(await plain.load(`${origin}/assets/empty-document`, FIRST_PAINT));
      await invokeBridge(backend, 'persist_cache', { data: library });
      plainFirst.push(await plain.load(backend.url, 'window.__bench?.painted'));
      // As above, the next empty document once this page has ended its synchronisation and gone idle.
      await plain.load(null, `document.querySelector('[data-testid=loading-overlay]') ? undefined : true`);
      await plain.idle();
    }
  } finally {
    await plain.close();
  }
  // The back end started afresh on the same data folder, the page opened as soon as its bridge
  // listens: reading the library races the page's own loading, as when the application starts.
  const fresh = [];
  for (let run = 0; run < RUNS; run++) {
    await session.backend.stop();
    session.backend = await startBackend({ dataHome: session.data.path, apiBase: session.standin.url });
    await openUntilRows(session.backend.url);
    fresh.push(await page.evaluate(() => window.__bench.painted));
    if (TIMELINE) console.log(await page.evaluate(startupTimeline));
  }
  console.log(`library of ${PLUGINS} plug-ins, ${RUNS} runs (times from the start of navigation)`);
  console.log(`  empty document, first paint:     ${fmt(empty)}`);
  console.log(`  cached library, first rows shown: ${fmt(first)}  (${(median(first) / median(empty)).toFixed(1)} times)`);
  console.log(`    of which after the library's answer: ${fmt(share)}`);
  console.log(`  a typed search character (${CHARACTERS} a run, typed and deleted), to its frame: ${spread(typing)}`);
  console.log(`    and that frame drawn: ${spread(typingDrawn)}`);
  console.log(`  just started, first rows shown:   ${fmt(fresh)}`);
  console.log(`without the driver's network domain, ${RUNS} runs`);
  console.log(`  empty document, first paint:     ${fmt(plainEmpty)}`);
  console.log(`  cached library, first rows shown: ${fmt(plainFirst)}  (${(median(plainFirst) / median(plainEmpty)).toFixed(1)} times)`);
} finally {
  await session.stop();
}
