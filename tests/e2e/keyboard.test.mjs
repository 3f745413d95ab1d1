// The page from the keyboard alone, against the real back end and the cloud stand-in: Enter and
// Space on each button of every confirmation, with each one's effect looked up at the back end
// (the bundle still on disk, the machine and the chain still at the service, no pull asked
// for, still signed in); Escape on each overlay; a Tab walk of the library with its long
// windowed list, the details panel, a dialog, the catalog and the chains, with the focus ring
// in the screenshots.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { freePort, invokeBridge, screenshot, signIn, startSession, until, untilHeaderFree, untilSignedIn } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'kim.keys@example.com';
const PASSWORD = 'keyboard-password';
const LAPTOP = { name: 'Road Laptop', model: 'MacBookPro18,3' };
const SPARES = ['Spare One', 'Spare Two', 'Spare Three'].map((name) => ({ name, model: 'Macmini9,1' }));
const NEW_RELEASE = { version: '0.9.1', downloadUrl: 'https://varnoth.example/download/0.9.1', uploadedAt: '2026-11-01T08:30:00.000Z' };
// The pulls go to a closed port on this computer, so the back end's refusal is logged.
const EXPECTED_LOGS = /^\[pull\] failed:|^\[pull-retry\] failed:/;

// Bundles this computer's first scan finds: the ones the removals take away, and one to keep.
const DOOMED = Array.from({ length: 8 }, (_, i) => `Doomed ${i + 1}`);
const KEPT = 'Warm Verb';
const LAPTOP_PLUGINS = [
  { name: 'Road Delay', vendor: 'Mobile Sound', version: '1.0', categories: ['Delay'], bundle_identifier: 'com.mobile.roaddelay' },
  { name: 'Old Verb', vendor: 'Acme Audio', version: '1.0', categories: ['Reverb'], bundle_identifier: 'com.acme.oldverb' },
  ...Array.from({ length: 150 }, (_, i) => ({
    name: `Long List ${String(i + 1).padStart(3, '0')}`,
    vendor: 'Filler Co',
    categories: ['Utility'],
    bundle_identifier: `com.filler.l${i + 1}`,
  })),
];

function bundle(root, name) {
  const dir = join(root, `${name}.vst3`);
  mkdirSync(join(dir, 'Contents', 'Resources'), { recursive: true });
  mkdirSync(join(dir, 'Contents', 'x86_64-linux'), { recursive: true });
  writeFileSync(
    join(dir, 'Contents', 'Resources', 'moduleinfo.json'),
    JSON.stringify({
      Name: name,
      'Factory Info': { Vendor: 'Acme Audio', URL: 'https://acme.example', 'E-Mail': '' },
      Classes: [{ Category: 'Audio Module Class', Name: name, Version: '2.0', 'Sub Categories': 'Fx|Reverb' }],
    }),
  );
}

// Each confirmation by the keyboard alone: a focused Cancel or cross cancels with Enter and with
// Space; Enter on the card (where the dialog puts the focus) and Enter or Space on the confirm
// button confirm.
const CANCELS = [
  ['Cancel', 'Enter'],
  ['Cancel', 'Space'],
  ['the cross', 'Enter'],
  ['the cross', 'Space'],
];
const CONFIRMS = [
  ['the card', 'Enter'],
  ['the confirm button', 'Enter'],
  ['the confirm button', 'Space'],
];

describe('the page from the keyboard', { skip: presenceSkip }, () => {
  let session;
  let page;
  let backend;
  let standin;
  let vst3;
  let laptopId;
  let closedPort;

  const trash = () => join(session.data.path, 'Trash', 'files');
  const row = (name) => page.getByTestId('plugin-row').filter({ has: page.getByText(name, { exact: true }) });
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.getAttribute('title') || el.getAttribute('data-testid') || el.textContent.trim().slice(0, 40) || el.tagName;
  });
  const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
  const holdsFocus = (locator) => locator.evaluate((el) => el.contains(document.activeElement));
  const key = (k) => page.keyboard.press(k);
  // The screen at the window's smallest size and at a large one, the focused control in view
  // (a window that changes its size leaves the scrolling as it was).
  const shots = async (state) => {
    for (const size of [{ width: 800, height: 600 }, { width: 1440, height: 900 }]) {
      await page.setViewportSize(size);
      await page.evaluate(() => document.activeElement?.scrollIntoView({ block: 'nearest' }));
      await screenshot(page, 'keyboard', `${state}-${size.width}x${size.height}`);
    }
  };
  // A control of the dialog by its part in the table above.
  const part = (dialog, which, confirmLabel) => {
    if (which === 'Cancel') return dialog.getByRole('button', { name: 'Cancel', exact: true });
    if (which === 'the cross') return dialog.locator('.confirm-close');
    return dialog.locator('.confirm-ok').filter({ hasText: confirmLabel });
  };

  /** Presses `k` on `which` of the open confirmation (the card: no control focused). */
  async function pressIn(dialog, which, k, confirmLabel) {
    if (which === 'the card') {
      assert.ok(await hasFocus(dialog), 'the dialog holds the focus on its card when it opens');
    } else {
      await part(dialog, which, confirmLabel).focus();
    }
    await key(k);
  }

  /**
   * Runs the cancelling keys and then the confirming ones on one confirmation: `open()` shows
   * it, `effect()` reads its effect at the back end, `done(before, after)` tells whether it
   * happened in full and `touched(before, after)` whether any of it did (by default the same).
   * After a cancel the focus is back on the control that opened the dialog.
   */
  async function keysOf({ title, confirmLabel, open, effect, done, touched = done, confirms = CONFIRMS, cancels = CANCELS, settle = async () => {} }) {
    for (const [which, k] of cancels) {
      const before = await effect();
      const { dialog, opener } = await open();
      await pressIn(dialog, which, k, confirmLabel);
      await dialog.waitFor({ state: 'detached' });
      await page.waitForTimeout(300);
      assert.equal(touched(before, await effect()), false, `${title}: ${k} on ${which} must not confirm`);
      if (opener) await until(() => hasFocus(opener), `${title}: the focus back on its opener after ${k} on ${which}`, 3000);
    }
    for (const [which, k] of confirms) {
      const before = await effect();
      const { dialog } = await open();
      await pressIn(dialog, which, k, confirmLabel);
      await until(async () => done(before, await effect()), `${title}: ${k} on ${which} confirms`, 15000);
      await dialog.waitFor({ state: 'detached' });
      await settle();
    }
  }

  before(async () => {
    session = await startSession({
      admin: EMAIL,
      account: { email: EMAIL, password: PASSWORD },
      settings: { permissionsOnboardingShown: true },
      expectedLogs: EXPECTED_LOGS,
      viewport: { width: 1440, height: 900 },
      async prepare(s) {
        vst3 = join(s.data.path, 'home', '.vst3');
        for (const name of [...DOOMED, KEPT]) bundle(vst3, name);
        // Another machine with a long list, plug-ins to pull and versions to compare, and spare
        // machines to remove.
        laptopId = await s.cloud.submitInventory(LAPTOP, LAPTOP_PLUGINS);
        for (const spare of SPARES) await s.cloud.submitInventory(spare, [{ name: 'Spare Plug', bundle_identifier: 'com.spare.plug' }]);
      },
    });
    ({ page, backend, standin } = session);
    page.setDefaultTimeout(15000);
    closedPort = await freePort();
  });

  after(() => session?.stop());

  it('closes the first scan\'s summary with Escape', async () => {
    const summary = page.getByRole('dialog', { name: 'Scan Complete' });
    await summary.waitFor({ timeout: 40000 });
    assert.ok(await holdsFocus(summary), 'the summary holds the focus');
    await key('Tab');
    assert.ok(await holdsFocus(summary), 'Tab stays in the summary');
    await shots('scan-summary-focus');
    await key('Escape');
    await summary.waitFor({ state: 'detached' });
    await untilHeaderFree(page);
    await row(KEPT).waitFor();
  });

  it('walks the library with Tab: the header, the sidebar, the search and the rows of the long windowed list', async () => {
    // Another machine's list: 152 plug-ins, more than the window draws.
    const laptop = page.getByRole('complementary').getByRole('button').filter({ hasText: LAPTOP.name });
    await laptop.focus();
    await key('Enter');
    await page.getByTestId('result-count').filter({ hasText: '152 plugins' }).waitFor();
    const search = page.getByRole('main').getByRole('textbox');
    await until(() => hasFocus(search), 'the search to take the focus');
    // Shift+Tab from the search goes back through the sidebar and the header.
    const back = [];
    for (let i = 0; i < 6; i++) {
      await key('Shift+Tab');
      back.push(await focused());
    }
    assert.ok(back.includes(LAPTOP.name + LAPTOP.model) || back.some((f) => f.startsWith(LAPTOP.name)), `the machine list on the way back: ${back}`);
    await search.focus();
    const rowsSeen = [];
    for (let i = 0; i < 400 && rowsSeen.length < 60; i++) {
      await key('Tab');
      const name = await page.evaluate(() => {
        const el = document.activeElement;
        return el?.dataset.testid === 'plugin-row' ? el.querySelector('[data-testid="plugin-name"]').textContent : null;
      });
      if (name && !rowsSeen.includes(name)) rowsSeen.push(name);
    }
    assert.equal(rowsSeen.length, 60, 'Tab reaches sixty rows in turn');
    assert.deepEqual(rowsSeen.slice(0, 3), ['Road Delay', 'Old Verb', 'Long List 001']);
    assert.equal(rowsSeen[59], 'Long List 058');
    // The focused row is on screen, inside the list's scrolling area.
    const inView = await page.evaluate(() => {
      const el = document.activeElement.getBoundingClientRect();
      const list = document.querySelector('[data-testid="plugin-list"]').getBoundingClientRect();
      return el.top >= list.top && el.bottom <= list.bottom;
    });
    assert.ok(inView, 'the focused row is scrolled into view');
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(ring, 'solid', 'the focused row shows the focus ring');
    await shots('library-row-focus');
  });

  it('opens a row with Enter: the details panel takes the focus, keeps Tab inside and gives it back on Escape', async () => {
    const opener = page.locator(':focus');
    const name = await opener.getByTestId('plugin-name').textContent();
    await key('Enter');
    const panel = page.getByRole('dialog', { name });
    await panel.waitFor();
    assert.ok(await holdsFocus(panel), 'the panel takes the focus');
    const seen = new Set();
    for (let i = 0; i < 12; i++) {
      await key('Tab');
      assert.ok(await holdsFocus(panel), `Tab ${i + 1} stays in the panel (on ${await focused()})`);
      seen.add(await focused());
    }
    assert.ok(seen.has('Close') && seen.has('Copy plugin name'), `the panel's controls are reached: ${[...seen]}`);
    await panel.getByRole('textbox').focus();
    await shots('details-focus');
    await panel.getByRole('button', { name: 'Close' }).focus();
    await shots('details-close-focus');
    await key('Escape');
    await panel.waitFor({ state: 'detached' });
    await until(async () => (await focused()) === 'plugin-row', 'the focus back on the row');
    assert.equal(await page.locator(':focus').getByTestId('plugin-name').textContent(), name);
  });

  it('Delete plugin?: Cancel and the cross cancel with Enter and Space, the bundle stays on disk; the card and Delete confirm', async () => {
    const thisMachine = page.getByRole('complementary').getByRole('button').filter({ has: page.getByTitle('This machine') });
    await thisMachine.focus();
    await key('Enter');
    const uninstalls = async () => (await standin.control.requests()).filter((r) => r.target.startsWith('/plugins/uninstall')).length;
    const onDisk = () => DOOMED.filter((n) => existsSync(join(vst3, `${n}.vst3`)));
    // Enter held on the button that opens the confirmation: its repeats confirm nothing.
    await row(DOOMED[0]).focus();
    await key('Enter');
    const held = page.getByRole('dialog', { name: DOOMED[0] }).getByRole('button', { name: 'Delete plugin from this machine' });
    await held.focus();
    await page.keyboard.down('Enter');
    await page.getByRole('dialog', { name: 'Delete plugin?' }).waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('dialog', { name: 'Delete plugin?' }).count(), 1, 'the confirmation stays open');
    assert.equal(onDisk().length, DOOMED.length, 'nothing is deleted by a held Enter');
    // Escape cancels the confirmation alone; a second one closes the panel under it.
    await key('Escape');
    await page.getByRole('dialog', { name: 'Delete plugin?' }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('.slide-panel:not(.closing)').count(), 1, 'the panel stays open');
    await key('Escape');
    await page.getByTestId('slide-panel').waitFor({ state: 'detached' });

    let victim = DOOMED[0];
    await keysOf({
      title: 'Delete plugin?',
      confirmLabel: 'Delete',
      async open() {
        if (!(await page.getByTestId('slide-panel').count())) {
          victim = onDisk()[0];
          await row(victim).focus();
          await key('Enter');
        }
        const panel = page.getByRole('dialog', { name: victim });
        await panel.waitFor();
        const opener = panel.getByRole('button', { name: 'Delete plugin from this machine' });
        await opener.focus();
        await key('Enter');
        const dialog = page.getByRole('dialog', { name: 'Delete plugin?' });
        await dialog.waitFor();
        return { dialog, opener };
      },
      effect: async () => ({ disk: onDisk().length, uninstalls: await uninstalls() }),
      done: (b, a) => a.disk < b.disk && a.uninstalls > b.uninstalls,
      touched: (b, a) => a.disk < b.disk || a.uninstalls > b.uninstalls,
      settle: () => page.getByTestId('slide-panel').waitFor({ state: 'detached' }),
    });
    assert.equal(onDisk().length, DOOMED.length - 3);
    assert.ok(existsSync(join(trash(), `${DOOMED[0]}.vst3`)));
    assert.ok(existsSync(join(vst3, `${KEPT}.vst3`)));
  });

  it('Delete 1 plugin?: the bulk confirmation cancels and confirms by the same keys', async () => {
    const onDisk = () => DOOMED.filter((n) => existsSync(join(vst3, `${n}.vst3`)));
    const bar = page.getByRole('toolbar', { name: 'Bulk actions' });
    await keysOf({
      title: 'Delete 1 plugin?',
      confirmLabel: 'Delete',
      async open() {
        if (!(await bar.count())) {
          await row(onDisk()[0]).getByTitle('Select').focus();
          await key('Space');
        }
        const opener = bar.getByRole('button', { name: 'Delete' });
        await opener.focus();
        await key('Enter');
        const dialog = page.getByRole('dialog', { name: 'Delete 1 plugin?' });
        await dialog.waitFor();
        return { dialog, opener };
      },
      effect: async () => onDisk().length,
      done: (b, a) => a < b,
      settle: () => page.getByTestId('BulkDeleteProgressModal').waitFor({ state: 'detached', timeout: 20000 }),
    });
    assert.deepEqual(onDisk(), DOOMED.slice(6));
  });

  it('Delete machine?: the machine stays at the service until the card or Delete confirms', async () => {
    await untilHeaderFree(page);
    await page.getByTitle('Settings', { exact: true }).focus();
    await key('Enter');
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    // The machines the service holds for the account, asked with the page's own sign-in.
    const atService = async () => {
      const { token } = await invokeBridge(backend, 'auth_load');
      const reply = await fetch(`${standin.url}/machines`, { headers: { Authorization: `Bearer ${token}` } });
      assert.ok(reply.ok, `GET /machines: ${reply.status}`);
      return (await reply.json()).map((m) => m.name);
    };
    // The settings from the keyboard: the remove button and the confirmation with Cancel focused.
    const remove = page.getByTitle(`Delete machine "${SPARES[0].name}"`);
    await remove.focus();
    await shots('settings-remove-focus');
    await key('Enter');
    const confirm = page.getByRole('dialog', { name: 'Delete machine?' });
    await confirm.waitFor();
    await key('Tab');
    await key('Tab');
    assert.equal(await focused(), 'Cancel');
    await shots('machine-delete-cancel-focus');
    await key('Escape');
    await confirm.waitFor({ state: 'detached' });
    let spare = 0;
    await keysOf({
      title: 'Delete machine?',
      confirmLabel: 'Delete',
      async open() {
        await untilHeaderFree(page);
        const opener = page.getByTitle(`Delete machine "${SPARES[spare].name}"`);
        await opener.focus();
        await key('Enter');
        const dialog = page.getByRole('dialog', { name: 'Delete machine?' });
        await dialog.waitFor();
        return { dialog, opener };
      },
      effect: async () => (await atService()).includes(SPARES[spare].name),
      done: (b, a) => b && !a,
      settle: async () => {
        spare += 1;
        await untilHeaderFree(page);
      },
    });
    const left = await atService();
    for (const s of SPARES) assert.ok(!left.includes(s.name), s.name);
    assert.ok(left.includes(LAPTOP.name));
  });

  it('Pull, Pull failed, Install failed and Downgrade: nothing is pulled or retried unless the card or the confirm button says so', async () => {
    const calls = { pull_plugin: 0, pull_retry_install: 0 };
    let recoverable = false;
    await page.route(/\/invoke\/(presence_list|pull_plugin|pull_retry_install)$/, async (route) => {
      const cmd = new URL(route.request().url()).pathname.split('/').pop();
      if (cmd === 'presence_list') {
        const peer = { machine_id: laptopId, machine_name: LAPTOP.name, model: LAPTOP.model, platform: 'linux', ip: '127.0.0.1', port: closedPort, version: '0.1.0' };
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: [peer] }) });
      }
      calls[cmd] += 1;
      if (cmd === 'pull_plugin' && recoverable) {
        const outcome = { kind: 'recoverable_install_error', staging_path: '/nonexistent/varnoth-staging', bundle_identifier: 'com.mobile.roaddelay', message: 'Установка не удалась' };
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: outcome }) });
      }
      if (cmd === 'pull_retry_install') return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: 'staging folder is gone' }) });
      // The real back end tries the closed port and refuses.
      return route.continue();
    });
    // The laptop holds an older copy of this computer's kept plug-in: a downgrade to offer.
    const cache = await invokeBridge(backend, 'load_local_cache');
    const kept = cache.machines.flatMap((m) => m.plugins).find((p) => p.name === KEPT);
    await session.cloud.submitInventory(LAPTOP, [...LAPTOP_PLUGINS, { name: KEPT, version: '1.0', bundle_identifier: kept.bundle_identifier }]);
    await untilHeaderFree(page);
    await page.getByRole('button', { name: 'Sync' }).focus();
    await key('Enter');
    await untilHeaderFree(page);
    await page.getByTitle('Compare machines').focus();
    await key('Enter');
    await page.getByTitle('Close Compare').waitFor();
    const pullButton = page.getByTitle(`Pull from ${LAPTOP.name}`).first();
    await pullButton.waitFor();

    const failed = page.getByRole('dialog', { name: 'Pull failed' });
    const openPull = async () => {
      await pullButton.focus();
      await key('Enter');
      const dialog = page.getByRole('dialog', { name: /^Pull .* from Road Laptop\?$/ });
      await dialog.waitFor();
      return { dialog, opener: pullButton };
    };
    await keysOf({
      title: 'Pull',
      confirmLabel: 'Pull',
      open: openPull,
      effect: async () => calls.pull_plugin,
      done: (b, a) => a > b,
      settle: async () => {
        // The refusal of the closed port: "Pull failed" with only its confirm button.
        await failed.waitFor();
        assert.equal(await failed.getByRole('button', { name: 'Cancel' }).count(), 0);
        await failed.locator('.confirm-close').focus();
        await key('Space');
        await failed.waitFor({ state: 'detached' });
      },
    });

    // "Pull failed" closes by every key of every control, and opens nothing.
    for (const [which, k] of [['the card', 'Enter'], ['the cross', 'Enter'], ['the confirm button', 'Enter'], ['the confirm button', 'Space']]) {
      const { dialog } = await openPull();
      await pressIn(dialog, 'the card', 'Enter', 'Pull');
      await failed.waitFor();
      const before = { ...calls };
      await pressIn(failed, which, k, 'Close');
      await failed.waitFor({ state: 'detached' });
      assert.deepEqual(calls, before, `Pull failed: ${k} on ${which} only closes it`);
    }
    await shots('compare-pull-focus');

    // A failed installation offers a retry: Cancel and the cross leave the staged copy alone.
    recoverable = true;
    const installFailed = page.getByRole('dialog', { name: 'Install failed' });
    await keysOf({
      title: 'Install failed',
      confirmLabel: 'Retry install',
      async open() {
        const { dialog } = await openPull();
        await pressIn(dialog, 'the card', 'Enter', 'Pull');
        await installFailed.waitFor();
        return { dialog: installFailed, opener: null };
      },
      effect: async () => calls.pull_retry_install,
      done: (b, a) => a > b,
      settle: async () => {
        await failed.waitFor();
        await key('Escape');
        await failed.waitFor({ state: 'detached' });
      },
    });
    recoverable = false;

    // A downgrade asks for the tick first: Enter on the card does nothing until Space ticks it.
    // The row lies past the drawn window of the long table: the search brings it up.
    await page.getByPlaceholder('Search…').fill(KEPT);
    await until(async () => (await page.getByTitle(/^Downgrade to /).count()) > 0, 'a downgrade button');
    const downgrade = page.getByTitle(/^Downgrade to /).first();
    await downgrade.focus();
    await key('Enter');
    const dialog = page.getByRole('dialog', { name: /^Downgrade / });
    await dialog.waitFor();
    const before = calls.pull_plugin;
    await key('Enter');
    await page.waitForTimeout(300);
    assert.equal(calls.pull_plugin, before, 'Enter does not confirm before the tick');
    await dialog.getByRole('checkbox').focus();
    await key('Space');
    assert.equal(await dialog.getByRole('checkbox').isChecked(), true);
    await key('Enter');
    await page.waitForTimeout(300);
    assert.equal(calls.pull_plugin, before, 'Enter on the tick box does not confirm');
    await shots('downgrade-tick-focus');
    await dialog.locator('.confirm-ok').focus();
    await key('Enter');
    await until(() => calls.pull_plugin === before + 1, 'the downgrade to be pulled');
    await failed.waitFor();
    await key('Escape');
    await page.unroute(/\/invoke\/(presence_list|pull_plugin|pull_retry_install)$/);
    await page.getByTitle('Close Compare').focus();
    await key('Enter');
  });

  it('walks the chains with Tab; Delete chain? keeps the chain at the service until confirmed; Escape closes the picker', async () => {
    for (const name of ['Vocal Chain', 'Drum Chain', 'Bass Chain', 'Keep Chain']) await invokeBridge(backend, 'chain_create', { name, chainType: 'track' });
    const chains = async () => (await invokeBridge(backend, 'chains_list')).map((c) => c.name);
    await untilHeaderFree(page);
    await page.getByTitle('FX Chains').focus();
    await key('Enter');
    await page.getByTestId('ChainsSidebar').waitFor();
    const entry = (name) => page.getByTestId('ChainsSidebar').getByRole('button').filter({ hasText: name });
    await entry('Keep Chain').waitFor();
    // Tab from the sidebar's button reaches the chain entries.
    await page.getByRole('button', { name: 'New chain' }).focus();
    const walk = [];
    for (let i = 0; i < 4; i++) {
      await key('Tab');
      walk.push(await focused());
    }
    assert.ok(walk.some((w) => w.includes('Chain')), `the chain entries are reached: ${walk}`);

    // The picker: Enter on "Add plugin" opens it, Escape closes it with the focus back.
    await entry('Keep Chain').focus();
    await key('Enter');
    const add = page.getByRole('button', { name: /Add plugin/ });
    await add.focus();
    await key('Enter');
    const picker = page.getByRole('dialog', { name: 'Add FX plugin to chain' });
    await picker.waitFor();
    await page.getByTestId('picker-row').first().waitFor();
    await key('Tab');
    await shots('chain-picker-focus');
    await page.getByTestId('picker-row').first().focus();
    await key('Enter');
    await picker.waitFor({ state: 'detached' });
    const card = page.getByTestId('chain-item-card').first();
    await card.focus();
    await key('Enter');
    const itemPanel = page.getByTestId('slide-panel');
    await itemPanel.waitFor();
    assert.ok(await holdsFocus(itemPanel));
    await key('Escape');
    await itemPanel.waitFor({ state: 'detached' });
    await until(() => hasFocus(card), 'the focus back on the chain card');
    await shots('chain-card-focus');

    let victim = 'Vocal Chain';
    await keysOf({
      title: 'Delete chain?',
      confirmLabel: 'Delete',
      async open() {
        await entry(victim).focus();
        await key('Enter');
        await page.getByRole('heading', { name: victim }).waitFor();
        const opener = page.getByTitle('Delete chain');
        await opener.focus();
        await key('Enter');
        const dialog = page.getByRole('dialog', { name: 'Delete chain?' });
        await dialog.waitFor();
        return { dialog, opener };
      },
      effect: async () => (await chains()).includes(victim),
      done: (b, a) => b && !a,
      settle: async () => {
        victim = (await chains()).find((n) => n !== 'Keep Chain');
      },
    });
    assert.deepEqual(await chains(), ['Keep Chain']);
    await page.getByTitle('Close Chains').focus();
    await key('Enter');
  });

  it('walks the catalog with Tab: an entry opens its panel with Enter and gets the focus back on Escape', async () => {
    await untilHeaderFree(page);
    await page.getByTitle('Admin: Plugin Catalog').focus();
    await key('Enter');
    const rows = page.getByTestId('catalog-row');
    await rows.first().waitFor();
    const walk = [];
    for (let i = 0; i < 30 && !walk.includes('catalog-row'); i++) {
      await key('Tab');
      walk.push(await focused());
    }
    assert.ok(walk.includes('catalog-row'), `Tab reaches the entries: ${walk}`);
    await key('Tab');
    await shots('catalog-row-focus');
    const opener = page.locator(':focus');
    await key('Enter');
    const panel = page.getByTestId('slide-panel');
    await panel.waitFor();
    assert.ok(await holdsFocus(panel));
    await key('Tab');
    await shots('catalog-panel-focus');
    await key('Escape');
    await panel.waitFor({ state: 'detached' });
    await until(() => hasFocus(opener), 'the focus back on the entry');
    // The cards layout: its entries are reached the same way.
    await page.getByTitle('Card view').last().focus();
    await key('Enter');
    await page.getByTestId('catalog-card').first().waitFor();
    await page.getByTestId('catalog-card').first().focus();
    await key('Enter');
    await panel.waitFor();
    await key('Escape');
    await panel.waitFor({ state: 'detached' });
    await page.getByTitle('Admin: Plugin Catalog').focus();
    await key('Enter');
  });

  it('the scan options menu: Enter opens it on its entry, Escape closes it with the focus back on the chevron', async () => {
    await untilHeaderFree(page);
    const chevron = page.getByRole('button', { name: 'Scan options' });
    await chevron.focus();
    await key('Enter');
    const menu = page.getByRole('menu');
    await menu.waitFor();
    assert.ok(await hasFocus(page.getByRole('menuitem')));
    await shots('scan-menu-focus');
    await key('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.ok(await hasFocus(chevron));
    // Tab away closes it too.
    await key('Enter');
    await menu.waitFor();
    await key('Tab');
    await menu.waitFor({ state: 'detached' });
  });

  it('the update notice closes with Escape, which counts as having seen the release', async () => {
    const settingsFile = () => JSON.parse(readFileSync(join(session.data.path, 'com.Varnoth.desktop', 'settings.json'), 'utf8'));
    await until(() => settingsFile().lastSeenReleaseAt, 'the current release to be stored');
    await standin.control.release(NEW_RELEASE);
    await page.reload();
    const notice = page.getByRole('dialog', { name: 'New version available' });
    await notice.waitFor({ timeout: 30000 });
    await until(() => holdsFocus(notice), 'the notice to take the focus');
    await key('Tab');
    await shots('update-notice-focus');
    await key('Escape');
    await notice.waitFor({ state: 'detached' });
    await until(() => settingsFile().lastSeenReleaseAt === NEW_RELEASE.uploadedAt, 'the release to be stored as seen');
    assert.equal(await page.getByTitle(`Update available: ${NEW_RELEASE.version}`).count(), 0);
  });

  it('Sign out?: Cancel and the cross keep the sign-in; the card confirms', async () => {
    await untilSignedIn(page);
    const signedIn = async () => Boolean((await invokeBridge(backend, 'auth_load'))?.token);
    const logout = page.getByTitle(`Logout (${EMAIL})`);
    // Tab goes round the dialog's three controls and stays in it.
    await logout.focus();
    await key('Enter');
    const first = page.getByRole('dialog', { name: 'Sign out?' });
    await first.waitFor();
    const walk = [];
    for (let i = 0; i < 4; i++) {
      await key('Tab');
      walk.push(await focused());
    }
    assert.deepEqual(walk, ['Close', 'Cancel', 'Sign out', 'Close']);
    await key('Tab');
    await shots('confirm-cancel-focus');
    await key('Escape');
    await first.waitFor({ state: 'detached' });
    await keysOf({
      title: 'Sign out?',
      confirmLabel: 'Sign out',
      confirms: [['the card', 'Enter']],
      async open() {
        await logout.focus();
        await key('Enter');
        const dialog = page.getByRole('dialog', { name: 'Sign out?' });
        await dialog.waitFor();
        return { dialog, opener: logout };
      },
      effect: signedIn,
      done: (b, a) => b && !a,
    });
    await page.getByPlaceholder('Email').waitFor();
    for (const [which, k] of [['the confirm button', 'Enter'], ['the confirm button', 'Space']]) {
      await signIn(page, EMAIL, PASSWORD);
      await untilSignedIn(page, 30000);
      await logout.focus();
      await key('Enter');
      const dialog = page.getByRole('dialog', { name: 'Sign out?' });
      await dialog.waitFor();
      await pressIn(dialog, which, k, 'Sign out');
      await page.getByPlaceholder('Email').waitFor();
      assert.equal(await signedIn(), false, `${k} on ${which} signs out`);
    }
    assert.deepEqual(session.unexpectedErrors(), []);
  });
});
