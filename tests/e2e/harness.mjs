// Browser-test harness: runs the real back end behind its automation bridge
// (`varnoth --bridge 127.0.0.1:PORT`) with a data folder of its own, next to the cloud stand-in
// (`varnoth-cloud`), and drives the page it serves with Debian's Chromium through
// playwright-core. Screenshots go to build/e2e-screenshots/<screen>-<state>.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { cloudAccount } from './cloud.mjs';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(join(repoRoot, 'frontend', 'package.json'))('playwright-core');

export const varnothExe = process.env.VARNOTH_EXE ?? join(repoRoot, 'build', 'src', 'varnoth');
export const standinExe = process.env.VARNOTH_CLOUD_EXE ?? join(repoRoot, 'build', 'tools', 'cloud-standin', 'varnoth-cloud');
export const screenshotDir = join(repoRoot, 'build', 'e2e-screenshots');

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), `vn-e2e-${prefix}-`));
  return { path: dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The address a child prints on its standard output once it serves (the pattern's group). */
function announcedAddress(child, exited, pattern, timeoutMs, stderr) {
  const name = child.spawnfile;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} printed no address within ${timeoutMs} ms\n${stderr()}`)), timeoutMs);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = pattern.exec(line);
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
      reject(new Error(`${name} exited (${code ?? signal}) before it served\n${stderr()}`));
    });
  });
}

/**
 * Starts the back end with its application data under `dataHome` (and the cloud service at
 * `apiBase` when given) and waits for the line
 * "bridge listening on http://HOST:PORT/#token=TOKEN". The system folders and the home folder
 * lie in empty folders under `dataHome` (so a scan never reads this machine's plug-ins) unless
 * `env` names VARNOTH_LAYOUT_ROOT or HOME itself. `launch(argv, port)` may wrap the command
 * line (to start it elsewhere, such as in a network namespace) and answer the argv to run; it
 * is given a port found free first, which its relays need, where a bridge started here listens
 * on a port the system picks (a port found free and then listened on may have been taken in
 * between). Resolves with that address, the token, the process id and a stop function.
 */
export async function startBackend({ dataHome, apiBase, env: extraEnv = {}, launch, startTimeoutMs = 20000 }) {
  const port = launch ? await freePort() : 0;
  launch ??= (argv) => argv;
  const layoutRoot = join(dataHome, 'system');
  const home = join(dataHome, 'home');
  mkdirSync(layoutRoot, { recursive: true });
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, XDG_DATA_HOME: dataHome, VARNOTH_LAYOUT_ROOT: layoutRoot, HOME: home, ...extraEnv };
  if (apiBase !== undefined) env.Varnoth_API_BASE_URL = apiBase;
  const [command, ...args] = launch([varnothExe, '--bridge', `127.0.0.1:${port}`], port);
  const child = spawn(command, args, {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await announcedAddress(child, exited, /^bridge listening on (http:\/\/\S+)$/, startTimeoutMs, () => stderr);

  const token = new URL(url).hash.replace(/^#token=/, '');
  return {
    url,
    token,
    pid: child.pid,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** The user agent of the macOS web view, for flows that meet the page as it runs on macOS. */
export const MAC_USER_AGENT = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';

/** Debian's Chromium, headless, on this machine's closed network. */
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/**
 * A headless Chromium with a fresh profile; close() also removes the profile. `userAgent`
 * replaces Chromium's own (Linux), so the page can be met as it runs on macOS.
 */
export async function launchBrowser({ userAgent } = {}) {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile.path, {
    executablePath: '/usr/bin/chromium',
    ...(userAgent ? { userAgent } : {}),
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    context,
    async close() {
      await context.close();
      profile.remove();
    },
  };
}

/**
 * Starts the cloud stand-in on a free loopback port with its data in a folder of its own and
 * waits for "cloud stand-in listening on http://127.0.0.1:PORT". `codeFor` waits for the next
 * e-mail code it prints to its standard error; `control` scripts faults and reads its request
 * log through its control routes.
 */
export async function startStandin({ admin, startTimeoutMs = 20000 } = {}) {
  const data = tempDir('cloud');
  const args = ['--listen', '127.0.0.1:0', '--data', data.path];
  if (admin) args.push('--admin', admin);
  const child = spawn(standinExe, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const stderrLines = [];
  const waiters = new Set();
  createInterface({ input: child.stderr }).on('line', (line) => {
    stderrLines.push(line);
    for (const check of [...waiters]) check();
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await announcedAddress(
    child,
    exited,
    /^cloud stand-in listening on (http:\/\/127\.0\.0\.1:\d+)$/,
    startTimeoutMs,
    () => stderrLines.join('\n'),
  );

  // Codes already handed out are not handed out again.
  let codesTaken = 0;
  const codeLine = /^code for (\S+) \(([^)]+)\): (\d+)$/;

  async function controlRequest(method, path, body) {
    const response = await fetch(url + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status}`);
    return response.json();
  }

  let stopped = false;
  return {
    url,
    stderr: () => stderrLines.join('\n'),
    /** The next code printed for this address and purpose after the previous one taken. */
    codeFor(email, purpose, timeoutMs = 10000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          for (let i = codesTaken; i < stderrLines.length; i++) {
            const m = codeLine.exec(stderrLines[i]);
            if (m && m[1] === email && m[2] === purpose) {
              codesTaken = i + 1;
              waiters.delete(check);
              clearTimeout(timer);
              resolve(m[3]);
              return;
            }
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no code for ${email} (${purpose}) within ${timeoutMs} ms\n${stderrLines.join('\n')}`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    control: {
      /** A scripted fault: {method, path, status, body, delay_ms, drop_after, times}. */
      fault: (spec) => controlRequest('POST', '/__control/faults', spec),
      clearFaults: () => controlRequest('DELETE', '/__control/faults'),
      /** The requests received so far: [{method, target, headers, body}]. */
      requests: () => controlRequest('GET', '/__control/requests'),
      clearRequests: () => controlRequest('DELETE', '/__control/requests'),
      /** Publishes a release: what the service's version route answers from then on. */
      release: (record) => controlRequest('POST', '/__control/release', record),
    },
    async stop() {
      if (!stopped) {
        stopped = true;
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      data.remove();
    },
  };
}

/**
 * Opens the page at exactly the address the bridge printed. Every alert is accepted and its
 * text recorded in `alerts`; uncaught errors and console errors are recorded in `errors`.
 */
export async function openPage(browser, backend, { viewport = { width: 1280, height: 800 } } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  const alerts = [];
  const errors = [];
  const console = [];
  page.on('dialog', async (dialog) => {
    alerts.push(dialog.message());
    await dialog.accept();
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    console.push(m.text());
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(backend.url);
  return { page, alerts, errors, console };
}

/** Saves the page as build/e2e-screenshots/<screen>-<state>.png. */
export async function screenshot(page, screen, state) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${screen}-${state}.png`);
  // Let entry animations (fade-ins, up to a quarter of a second) come to rest first. Headless
  // Chromium may hold a new animation at its first frame until the page asks for frames (a
  // fade-in that follows another overlay then shows nothing), so the page asks for frames
  // until no animation of finite length runs, for at most two seconds.
  await page.waitForTimeout(300);
  await page.evaluate(async () => {
    const end = performance.now() + 2000;
    const finite = (a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity;
    do await new Promise((resolve) => requestAnimationFrame(resolve));
    while (performance.now() < end && document.getAnimations().some(finite));
  });
  await page.screenshot({ path });
  return path;
}

/** The window's smallest size and a large one. */
export const WINDOW_SIZES = [
  { width: 800, height: 600 },
  { width: 1440, height: 900 },
];
/** What the page gets of an 800x600 window with its text at 150%. */
export const LARGE_TEXT_SIZE = { width: 533, height: 400 };

/** Saves the page at each of `sizes` (by default WINDOW_SIZES), as <screen>-<state>-WxH.png. */
export async function screenshotSizes(page, screen, state, sizes = WINDOW_SIZES) {
  const before = page.viewportSize();
  for (const size of sizes) {
    await page.setViewportSize(size);
    await screenshot(page, screen, `${state}-${size.width}x${size.height}`);
  }
  await page.setViewportSize(before);
}

/** Texts that name macOS's own things, which a page on Linux never shows. */
export const MACOS_WORDS = ['/Library/', 'Finder', 'System Settings', 'macOS', '⌘'];

/** Which of `words` the page shows: in its text, or in a title, label or placeholder of any element. */
export async function wordsShown(page, words) {
  return page.evaluate((wanted) => {
    const shown = [document.title, document.body.innerText];
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]'))
      for (const name of ['title', 'aria-label', 'placeholder', 'alt']) shown.push(el.getAttribute(name) ?? '');
    const all = shown.join('\n');
    return wanted.filter((w) => all.includes(w));
  }, words);
}

/**
 * Whether the element's box lies inside `outer` (a box) and a press at its centre lands on it;
 * with `scroll`, once its scrolling area has brought it into view.
 */
export async function inside(locator, outer, what, { scroll = false } = {}) {
  if (scroll) await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  assert.ok(box && box.width > 8 && box.height > 8, `${what}: drawn (${JSON.stringify(box)})`);
  assert.ok(
    box.x >= outer.x - 0.5 && box.x + box.width <= outer.x + outer.width + 0.5 && box.y >= outer.y - 0.5 && box.y + box.height <= outer.y + outer.height + 0.5,
    `${what}: ${JSON.stringify(box)} inside ${JSON.stringify(outer)}`,
  );
  const hit = await locator.evaluate((el, [x, y]) => el.contains(document.elementFromPoint(x, y)), [box.x + box.width / 2, box.y + box.height / 2]);
  assert.ok(hit, `${what}: a press at its centre reaches it`);
}

/** Waits until `cond()` holds, polling; fails with `what` after the time-out. */
export async function until(cond, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Types the e-mailed code into the six boxes, one key at a time. */
export async function typeCode(page, code) {
  await page.getByLabel('Digit 1').focus();
  await page.keyboard.type(code);
}

/** Pastes text into the code boxes as the system clipboard would. */
export async function pasteCode(page, text) {
  await page.getByLabel('Digit 1').evaluate((box, pasted) => {
    const data = new DataTransfer();
    data.setData('text', pasted);
    box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

/**
 * Creates an account through the sign-in card (starting on its e-mail step): the address,
 * the code the stand-in printed, the password. Resolves once the main layout shows.
 */
export async function signUp(page, standin, email, password) {
  await page.getByText('Create account').click();
  await page.getByPlaceholder('Email').fill(email);
  await page.getByRole('button', { name: 'Next' }).click();
  await typeCode(page, await standin.codeFor(email.trim().toLowerCase(), 'register'));
  await page.getByPlaceholder('Password').fill(password);
  await page.getByRole('button', { name: 'Register' }).click();
  await page.getByTestId('main-layout').waitFor({ timeout: 20000 });
}

/** Signs in through the sign-in card; does not wait for what follows. */
export async function signIn(page, email, password) {
  await page.getByPlaceholder('Email').fill(email);
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByPlaceholder('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

/** Calls a back-end command through the bridge, as the page does; rejects with its error text. */
export async function invokeBridge(backend, cmd, args = {}) {
  const origin = new URL(backend.url).origin;
  const response = await fetch(`${origin}/invoke/${encodeURIComponent(cmd)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': backend.token },
    body: JSON.stringify(args),
  });
  const reply = await response.json();
  if ('error' in reply) throw new Error(String(reply.error));
  return reply.ok;
}

/**
 * Creates an account and stores its sign-in in the back end without going through the card
 * (the quick way for tests of later screens); reload the page afterwards to see it signed in.
 */
export async function signUpDirect(backend, standin, email, password) {
  await invokeBridge(backend, 'auth_request_code', { email, purpose: 'register' });
  const code = await standin.codeFor(email, 'register');
  if (!(await invokeBridge(backend, 'auth_verify_code', { email, purpose: 'register', code }))) throw new Error('code refused');
  return invokeBridge(backend, 'auth_register', { email, password });
}

/**
 * Closes the notices that may cover a fresh main layout: the first-run permissions notice
 * ("Got it") and the summary of the first scan ("Done").
 */
export async function dismissNotices(page) {
  for (const name of ['Got it', 'Done']) {
    const button = page.getByRole('button', { name, exact: true });
    if (await button.count()) await button.first().click();
  }
}

/**
 * Waits until no synchronisation or scan runs (the Scan button is enabled again) and nothing
 * covers the header, closing the notices that stay up by themselves on the way.
 */
export async function untilHeaderFree(page, timeoutMs = 30000) {
  const logout = page.locator('[title^="Logout ("]');
  const scan = page.locator('[title="Incremental scan (only new/changed plugins)"]');
  await until(
    async () => {
      await dismissNotices(page);
      const box = await logout.boundingBox();
      if (!box || !(await scan.isEnabled())) return false;
      return page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('[title^="Logout ("]') !== null,
        [box.x + box.width / 2, box.y + box.height / 2],
      );
    },
    'the header to be free',
    timeoutMs,
  );
}

/** This computer as the back end names it: {name, model}. */
export async function thisMachine(backend) {
  const [name, model] = await invokeBridge(backend, 'get_current_machine_info');
  return { name, model };
}

/** Waits for the main layout of a signed-in page and then for a free header. */
export async function untilSignedIn(page, timeoutMs = 20000) {
  await page.getByTestId('main-layout').waitFor({ timeout: timeoutMs });
  await untilHeaderFree(page, Math.max(timeoutMs, 30000));
}

/**
 * Reloads a signed-in page and waits for its main layout and a free header again. The page is
 * let settle first: a reload during its start-up sync aborts the sync's request, the page
 * alerts about the failure, and an alert raised while the page unloads holds the navigation.
 */
export async function reloadSignedIn(page, timeoutMs = 30000) {
  await untilSignedIn(page, timeoutMs);
  await page.reload({ waitUntil: 'domcontentloaded', timeout: timeoutMs });
  await untilSignedIn(page, timeoutMs);
}

// Console errors of commands whose back end is not part of every build, or that cannot reach
// anything inside a test's network namespace: their refusal is only logged.
const BUILD_LOGS = /^\[presence\] start failed:|^\[images\] prefetch failed:/;

/** A page that logs an error while it loads (a missing file, a failed start) fails the set-up. */
function cleanLoad(session, stage) {
  const errors = session.unexpectedErrors();
  if (errors.length) throw new Error(`console errors while the page ${stage}:\n${errors.join('\n')}`);
}

/**
 * The usual set-up of a browser test: a data folder, the stand-in (unless `standin` is false),
 * the back end pointed at it, Chromium and the page opened at the bridge's address.
 * - `account` {email, password}: an account created through the bridge before the page opens,
 *   so the page starts signed in; `session.cloud` then speaks to the stand-in as that account
 *   (seeding inventories, hiding) and `session.here` is this computer ({name, model}).
 * - `settings`: merged into the stored settings before the page opens (for example
 *   `{ permissionsOnboardingShown: true }`, so the first-run notice does not show).
 * - `prepare(session)`: runs before the page opens (seeding, files in the data folder, faults).
 * - `signedIn`: waits for the main layout and a free header once the page is open.
 * - `open`: false leaves opening the page to the test (`session.tab` stays unset).
 * - `userAgent`: the browser's user agent (for example `MAC_USER_AGENT`).
 * - `backendEnv`: environment variables of the back end besides the usual ones.
 * - `expectedLogs`: console errors the test expects besides the usual ones, left out of
 *   `session.unexpectedErrors()`. Any other console error while the page loads (up to the
 *   signed-in main layout with `signedIn`) fails the set-up.
 * `session.page` is the open page; `stop()` ends and removes all of it.
 */
export async function startSession({
  admin,
  standin = true,
  account,
  settings,
  prepare,
  signedIn = false,
  open = true,
  viewport,
  expectedLogs,
  dataPrefix = 'data',
  userAgent,
  backendEnv,
} = {}) {
  const session = {
    data: tempDir(dataPrefix),
    get page() {
      return session.tab?.page;
    },
    unexpectedErrors() {
      return (session.tab?.errors ?? []).filter((e) => !BUILD_LOGS.test(e) && !expectedLogs?.test(e));
    },
  };
  session.stop = async () => {
    await session.browser?.close();
    await session.backend?.stop();
    await session.standin?.stop();
    session.data.remove();
  };
  try {
    if (standin) session.standin = await startStandin({ admin });
    session.backend = await startBackend({ dataHome: session.data.path, apiBase: session.standin?.url, env: backendEnv });
    if (account) {
      await signUpDirect(session.backend, session.standin, account.email, account.password);
      session.cloud = await cloudAccount(session.standin, account.email, account.password);
      session.here = await thisMachine(session.backend);
    }
    if (settings) {
      const stored = await invokeBridge(session.backend, 'load_settings');
      await invokeBridge(session.backend, 'save_settings', { settings: { ...stored, ...settings } });
    }
    session.browser = await launchBrowser({ userAgent });
    if (prepare) await prepare(session);
    if (open) {
      session.tab = await openPage(session.browser, session.backend, viewport ? { viewport } : {});
      cleanLoad(session, 'loaded');
      if (signedIn) {
        await untilSignedIn(session.tab.page);
        cleanLoad(session, 'signed in');
      }
    }
  } catch (e) {
    await session.stop();
    throw e;
  }
  return session;
}
