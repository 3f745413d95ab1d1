// Quick input against the real back end and the cloud stand-in: a double-click on a row's
// button whose row leaves at the first click (Hide, Restore, a star in the favourites-only
// list, Remove from chain) acts once, on its own row; a removal the service holds keeps its
// dialog, the focus and its plug-in while Tab and Enter are pressed; Tab behind the sync
// overlay stays in it; every dialog the page opens has a name, and the modal ones say so.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { vst3Bundle } from './bundles.mjs';
import { invokeBridge, screenshot, startSession, until, untilHeaderFree } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'quick.hands@example.com';
const NAMES = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo', 'Foxtrot', 'Golf', 'Hotel', 'India'].map((n) => `${n} Verb`);
// The sizes the screens are looked at: the window's smallest, a large one, and the smallest
// at 150% text (533 x 400 CSS pixels).
const SIZES = [
  [800, 600],
  [1440, 900],
  [533, 400],
];

describe('quick input on rows and overlays', { skip: presenceSkip }, () => {
  let session;
  let page;
  let backend;
  let standin;
  const ids = {};

  const row = (name) => page.getByTestId('plugin-row').filter({ has: page.getByText(name, { exact: true }) });
  const rowNames = () => page.getByTestId('plugin-row').getByTestId('plugin-name').allTextContents();
  const sent = async (method, prefix) =>
    (await standin.control.requests()).filter((r) => r.method === method && r.target.startsWith(prefix)).map((r) => r.target);
  const shots = async (screen, state) => {
    const before = page.viewportSize();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await screenshot(page, screen, `${state}-${width}x${height}`);
    }
    await page.setViewportSize(before);
  };

  /**
   * A double-click as the system delivers one: two presses at one point 70 ms apart, the second
   * numbered as the second click of the series.
   */
  async function doubleClick(locator) {
    const box = await locator.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ clickCount: 1 });
    await page.mouse.up({ clickCount: 1 });
    // The pause between the two clicks of a double-click (input timing, not a wait for a state).
    await new Promise((resolve) => setTimeout(resolve, 70));
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
  }

  /** Back to the library from whatever view a test before left open. */
  async function home() {
    if (await page.getByTestId('slide-panel').count()) {
      await page.keyboard.press('Escape');
      await page.getByTestId('slide-panel').waitFor({ state: 'detached' });
    }
    await untilHeaderFree(page);
    await page.locator('.header-home').click();
    await page.getByTestId('plugin-list').waitFor();
  }

  /** Every dialog on screen: its accessible name and whether it is marked modal. */
  const dialogs = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('[role="dialog"]')].map((el) => {
        const by = el.getAttribute('aria-labelledby');
        const name = (by ? document.getElementById(by)?.textContent : el.getAttribute('aria-label')) ?? '';
        return { name: name.trim(), modal: el.getAttribute('aria-modal') === 'true' };
      }),
    );
  async function namedAndModal(what) {
    const shown = await dialogs();
    assert.ok(shown.length > 0, `${what}: a dialog is shown`);
    for (const d of shown) assert.ok(d.name !== '' && d.modal, `${what}: ${JSON.stringify(d)}`);
  }

  before(async () => {
    session = await startSession({
      admin: EMAIL,
      account: { email: EMAIL, password: 'quick-password' },
      settings: { permissionsOnboardingShown: true },
      viewport: { width: 1440, height: 900 },
      prepare(s) {
        for (const name of NAMES) vst3Bundle(join(s.data.path, 'home', '.vst3'), `${name}.vst3`, name, 'Fx|Reverb');
      },
    });
    ({ page, backend, standin } = session);
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  it('names the first scan\'s summary and marks it modal', async () => {
    await page.getByRole('dialog', { name: 'Scan Complete' }).waitFor({ timeout: 40000 });
    const library = await invokeBridge(backend, 'load_local_cache');
    for (const p of library.machines.flatMap((m) => m.plugins)) ids[p.name] = p.bundle_identifier;
    assert.equal(Object.keys(ids).length, NAMES.length);
    await namedAndModal('the scan summary');
  });

  it('a double-click on Hide hides its own plug-in only', async () => {
    await untilHeaderFree(page);
    await row('India Verb').waitFor();
    await doubleClick(row('Alpha Verb').getByTitle('Hide from library'));
    await until(async () => (await invokeBridge(backend, 'hidden_list')).includes(ids['Alpha Verb']), 'the hide at the server');
    assert.deepEqual(await sent('POST', '/profile/hidden-plugins/'), [`/profile/hidden-plugins/${encodeURIComponent(ids['Alpha Verb'])}`]);
    assert.deepEqual(await invokeBridge(backend, 'hidden_list'), [ids['Alpha Verb']]);
    const names = await rowNames();
    assert.ok(!names.includes('Alpha Verb') && names.includes('Bravo Verb'), `the rows: ${names}`);
  });

  it('a double-click on Restore restores its own plug-in only', async () => {
    await row('Bravo Verb').getByTitle('Hide from library').click();
    await until(async () => (await invokeBridge(backend, 'hidden_list')).length === 2, 'the second hide at the server');
    await page.getByTitle('Hidden plugins').click();
    await until(async () => (await rowNames()).join() === 'Alpha Verb,Bravo Verb', 'the hidden view');
    await doubleClick(row('Alpha Verb').getByTitle('Restore to library'));
    await until(async () => (await sent('DELETE', '/profile/hidden-plugins/')).length > 0, 'the restore at the server');
    assert.deepEqual(await sent('DELETE', '/profile/hidden-plugins/'), [`/profile/hidden-plugins/${encodeURIComponent(ids['Alpha Verb'])}`]);
    await until(async () => (await invokeBridge(backend, 'hidden_list')).join() === ids['Bravo Verb'], 'Bravo still hidden');
    assert.deepEqual(await rowNames(), ['Bravo Verb']);
    await page.getByTitle('Close hidden plugins').click();
  });

  it('a double-click on a star in the favourites-only list takes its own plug-in off only', async () => {
    for (const name of ['Charlie Verb', 'Delta Verb']) await row(name).getByTitle('Add to favorites').click();
    await until(async () => (await sent('POST', '/favorites')).length === 2, 'both favourites at the server');
    await page.getByTitle('Show favorites only').click();
    await until(async () => (await rowNames()).join() === 'Charlie Verb,Delta Verb', 'the favourites-only list');
    await doubleClick(row('Charlie Verb').getByTitle('Remove from favorites'));
    await until(async () => (await sent('DELETE', '/favorites/')).length > 0, 'the removal at the server');
    assert.deepEqual(await sent('DELETE', '/favorites/'), [`/favorites/${encodeURIComponent('Charlie Verb')}`]);
    assert.deepEqual(await rowNames(), ['Delta Verb']);
    await page.getByTitle('Show all plugins').click();
  });

  it('a double-click on Remove from chain removes its own item only; the picker and the item panel are named', async () => {
    const chain = await invokeBridge(backend, 'chain_create', { name: 'Vocal Bus', chainType: 'track' });
    for (const name of ['Echo Verb', 'Foxtrot Verb', 'Golf Verb']) await invokeBridge(backend, 'chain_add_item', { chainId: chain.id, bundleIdentifier: ids[name] });
    await page.getByTitle('FX Chains').click();
    await page.getByTestId('ChainsSidebar').getByText('Vocal Bus').click();
    const cards = page.getByTestId('chain-item-card');
    await until(async () => (await cards.count()) === 3, 'the chain with three items');
    await doubleClick(cards.first().getByLabel('Remove from chain'));
    await until(async () => (await sent('DELETE', `/chains/${chain.id}/items/`)).length > 0, 'the removal at the server');
    assert.equal((await sent('DELETE', `/chains/${chain.id}/items/`)).length, 1);
    assert.deepEqual(await cards.getByTestId('chain-item-name').allTextContents(), ['Foxtrot Verb', 'Golf Verb']);
    const held = await invokeBridge(backend, 'chain_get', { chainId: chain.id });
    assert.deepEqual(held.items.map((i) => i.plugin.name), ['Foxtrot Verb', 'Golf Verb']);

    await cards.first().click();
    await page.getByRole('dialog', { name: 'Foxtrot Verb' }).waitFor();
    await namedAndModal('the chain item panel');
    await shots('chain-item', 'panel');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /Add plugin/ }).first().click();
    await page.getByRole('dialog', { name: 'Add FX plugin to chain' }).waitFor();
    await namedAndModal('the chain picker');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByTitle('Close Chains').click();
  });

  it('names the catalog entry panel', async () => {
    await page.getByTitle('Admin: Plugin Catalog').click();
    const entry = page.getByTestId('catalog-row').or(page.getByTestId('catalog-card')).first();
    await entry.click();
    await page.getByRole('dialog').first().waitFor();
    await namedAndModal('the catalog entry panel');
    await shots('catalog-entry', 'panel');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByTitle('Admin: Plugin Catalog').click();
  });

  it('a removal held by the service keeps its dialog, the focus and its plug-in while Tab and Enter are pressed', async () => {
    await home();
    await standin.control.fault({ method: 'POST', path: '/plugins/uninstall', delay_ms: 5000, times: 1 });
    await row('Hotel Verb').click();
    const panel = page.getByRole('dialog', { name: 'Hotel Verb' });
    await panel.waitFor();
    await panel.getByRole('button', { name: 'Delete plugin from this machine' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
    await namedAndModal('the removal confirmation');
    await confirm.locator('.confirm-ok').focus();
    await page.keyboard.press('Enter');
    await confirm.getByRole('button', { name: '…' }).waitFor();
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
      assert.ok(await confirm.evaluate((el) => el.contains(document.activeElement)), `the focus stays in the busy dialog (${i + 1})`);
      await page.keyboard.press('Enter');
    }
    assert.match(await confirm.textContent(), /Files for "Hotel Verb" in every format/);
    await shots('delete', 'held');
    await confirm.waitFor({ state: 'detached', timeout: 20000 });
    await until(async () => !(await rowNames()).includes('Hotel Verb'), 'the removed row gone');
    assert.ok((await rowNames()).includes('India Verb'), 'the next plug-in stays listed');
    const uninstalls = (await standin.control.requests()).filter((r) => r.method === 'POST' && r.target === '/plugins/uninstall');
    assert.equal(uninstalls.length, 1);
    assert.match(uninstalls[0].body, /Hotel Verb/);
    const library = await invokeBridge(backend, 'sync_from_db');
    const here = library.machines.flatMap((m) => m.plugins.map((p) => p.name));
    assert.ok(!here.includes('Hotel Verb') && here.includes('India Verb'), `the service's library: ${here}`);
  });

  it('Tab behind the sync overlay stays in it, and Enter opens nothing', async () => {
    await home();
    await standin.control.fault({ method: 'GET', path: '/machines', delay_ms: 3000, times: 1 });
    await page.getByRole('button', { name: 'Sync' }).click();
    const overlay = page.getByTestId('loading-overlay');
    await overlay.waitFor();
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      const where = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return 'nothing';
        if (el.closest('[data-testid="loading-overlay"]')) return 'the overlay';
        return el.getAttribute('title') || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30);
      });
      assert.ok(where === 'the overlay' || where === 'nothing', `Tab ${i + 1} reached ${where}`);
      await page.keyboard.press('Enter');
    }
    await namedAndModal('the sync overlay');
    await shots('main', 'syncing-keyboard');
    await overlay.waitFor({ state: 'detached', timeout: 20000 });
    assert.equal(await page.getByTestId('slide-panel').count(), 0, 'no panel opened behind the overlay');
    assert.deepEqual(session.tab.alerts, []);
  });
});
