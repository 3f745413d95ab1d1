// The page's layers in a real browser: what lies on top while a synchronisation runs, Escape
// going to the top layer alone (held down too), where the focus goes after each way of closing
// each layer, after a double-click, after a hide and after the bulk bar goes, a quick click on a
// neighbour, and the category chips that give way in a narrow row; and the quick sign-up that
// tests of later screens start from.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { LARGE_TEXT_SIZE, screenshot, screenshotSizes, startSession, until, untilHeaderFree, untilSignedIn } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'layers@example.com';
const NAMES = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo', 'Foxtrot', 'Golf'].map((n) => `${n} EQ`);
// A row whose chips take a second line at 640 px.
const MANY = { name: 'Hotel Strip', categories: ['EQ', 'Dynamics', 'Filter', 'Saturation', 'Stereo', 'Utility'], bundle_identifier: 'com.layers.hotel' };
const OTHERS = [
  { name: 'Layers Studio', model: 'Mac14,13' },
  { name: 'Layers Tour', model: 'Mac15,3' },
  { name: 'Layers Spare', model: 'Mac15,6' },
];
const SIZES = [{ width: 800, height: 600 }, LARGE_TEXT_SIZE];

describe('layers of the main layout', { skip: presenceSkip }, () => {
  let session;
  let standin;
  let tab;
  let page;

  const row = (name) => page.getByTestId('plugin-row').filter({ has: page.getByTestId('plugin-name').getByText(name, { exact: true }) });
  const rowNames = () => page.getByTestId('plugin-row').getByTestId('plugin-name').allTextContents();
  const sent = async (method, prefix) =>
    (await standin.control.requests()).filter((r) => r.method === method && r.target.startsWith(prefix)).map((r) => r.target);

  /** Where the keyboard focus is, in words: a row, a control (in its row), a dialog, or the body. */
  const focusNow = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'the body';
      const row = el.closest('[data-testid="plugin-row"], [data-testid="machine-row"]');
      const rowName = row?.querySelector('[data-testid="plugin-name"], .settings-machine-name')?.textContent.trim();
      if (row === el) return `row ${rowName}`;
      const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent.trim().slice(0, 40);
      return row ? `${label} in ${rowName}` : label;
    });

  /** Waits until the focus is `expected`; fails with where it is instead. */
  async function focusBecomes(expected, what) {
    try {
      await until(async () => (await focusNow()) === expected, `${what}: the focus on ${expected}`, 5000);
    } catch {
      assert.equal(await focusNow(), expected, what);
    }
  }

  const syncOverlay = () => page.getByTestId('loading-overlay').filter({ hasText: 'Syncing with database…' });

  /** A synchronisation started while the header lies under a layer, held at the service for a while. */
  async function syncUnder(holdMs = 2500) {
    await standin.control.fault({ method: 'GET', path: '/machines', delay_ms: holdMs, times: 1 });
    await page.evaluate(() => [...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === 'Sync').click());
    await syncOverlay().waitFor();
  }

  /** A press and release at one point, numbered as the `count`th click of a series. */
  async function press(x, y, count) {
    await page.mouse.move(x, y);
    await page.mouse.down({ clickCount: count });
    await page.mouse.up({ clickCount: count });
  }

  /** Opens a row's details panel from the keyboard. */
  async function openPanel(name) {
    await row(name).focus();
    await page.keyboard.press('Enter');
    const panel = page.getByRole('dialog', { name });
    await panel.waitFor();
    return panel;
  }

  async function home() {
    await untilHeaderFree(page);
    await page.locator('.header-home').click();
    await page.getByTestId('plugin-list').waitFor();
  }

  before(async () => {
    // The permissions notice has been seen, so nothing else covers the layout.
    session = await startSession({
      account: { email: EMAIL, password: 'layers-password' },
      settings: { permissionsOnboardingShown: true },
      async prepare({ cloud, here }) {
        await cloud.submitInventory(here, [
          ...NAMES.map((name, i) => ({ name, vendor: 'Layer Labs', categories: ['EQ'], bundle_identifier: `com.layers.p${i + 1}` })),
          { ...MANY, vendor: 'Layer Labs' },
        ]);
        for (const machine of OTHERS) await cloud.submitInventory(machine, [{ name: 'Far Verb', bundle_identifier: 'com.layers.far' }]);
      },
    });
    ({ standin, tab } = session);
    page = tab.page;
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  it('starts signed in after a sign-up made through the bridge', async () => {
    await untilSignedIn(tab.page);
    assert.equal(await tab.page.getByTitle(`Logout (${EMAIL})`).count(), 1);
  });

  it('covers the header with the sync overlay while a synchronisation runs, and a dialog lies above it', async () => {
    const { page } = tab;
    await standin.control.fault({ method: 'GET', path: '/machines', delay_ms: 1500, times: 1 });
    const sync = page.getByRole('button', { name: 'Sync' });
    const box = await sync.boundingBox();
    await sync.click();
    await page.getByTestId('loading-overlay').waitFor();
    const onTop = (x, y) => page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest('[data-testid]')?.getAttribute('data-testid'), [x, y]);
    assert.equal(await onTop(box.x + box.width / 2, box.y + box.height / 2), 'loading-overlay');
    assert.equal(await page.getByText('Syncing…').count(), 1);
    await screenshot(page, 'main', 'syncing');
    // A confirmation opened meanwhile (the sign-out) lies over the overlay.
    await page.evaluate(() => document.querySelector('[title^="Logout"]').click());
    await page.getByRole('dialog', { name: 'Sign out?' }).waitFor();
    assert.equal(await onTop(640, 400), 'confirm-dialog');
    await page.keyboard.press('Escape');
    await untilHeaderFree(page);
    assert.deepEqual(tab.alerts.filter((a) => !a.startsWith('Scan error: ')), []);
  });

  it('Escape closes the top layer only: the removal confirmation over the panel, nothing under the sync overlay', async () => {
    await home();
    const panel = await openPanel('Alpha EQ');
    await panel.getByRole('button', { name: 'Delete plugin from this machine' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
    await confirm.waitFor();
    await screenshotSizes(page, 'details', 'delete-confirm', SIZES);
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.slide-panel:not(.closing)').count(), 1, 'the panel stays open');
    await focusBecomes('Delete plugin from this machine', 'the confirmation closed by Escape');

    await syncUnder();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await syncOverlay().waitFor({ state: 'detached', timeout: 20000 });
    assert.equal(await page.locator('.slide-panel:not(.closing)').count(), 1, 'the panel behind the overlay stays open');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await focusBecomes('row Alpha EQ', 'the panel closed by Escape');
  });

  it('gives the focus back to what opened the details panel and its confirmation, however they close', async () => {
    await home();
    const ways = [
      ['Escape', () => page.keyboard.press('Escape')],
      ['the close button', (layer) => layer.getByRole('button', { name: 'Close' }).first().click()],
      ['a click outside', () => page.mouse.click(40, 300)],
    ];
    for (const [way, close] of ways) {
      const panel = await openPanel('Bravo EQ');
      await panel.getByRole('button', { name: 'Delete plugin from this machine' }).click();
      const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
      await confirm.waitFor();
      await close(confirm);
      await confirm.waitFor({ state: 'detached' });
      await focusBecomes('Delete plugin from this machine', `the confirmation closed by ${way}`);
      await close(panel);
      await panel.waitFor({ state: 'detached' });
      await focusBecomes('row Bravo EQ', `the panel closed by ${way}`);
    }
    // Cancel.
    const panel = await openPanel('Bravo EQ');
    await panel.getByRole('button', { name: 'Delete plugin from this machine' }).click();
    await page.getByRole('dialog', { name: 'Delete plugin?' }).getByRole('button', { name: 'Cancel' }).click();
    await focusBecomes('Delete plugin from this machine', 'the confirmation closed by Cancel');

    // Closed by itself when its command ends: the plug-in hidden from the panel leaves, and the
    // focus goes to the row after it.
    await panel.getByTitle(/^Hide from library/).click();
    await panel.waitFor({ state: 'detached' });
    await focusBecomes('row Charlie EQ', 'the panel closed by hiding its plug-in');
    assert.ok(!(await rowNames()).includes('Bravo EQ'));

    // Closed behind the sync overlay: the focus stays on the overlay, and comes back to the row
    // once the synchronisation has ended.
    const charlie = await openPanel('Charlie EQ');
    await syncUnder(5000);
    await focusBecomes('Syncing with database…', 'the sync overlay over the panel');
    await page.evaluate(() => document.querySelector('.slide-panel-close').click());
    await charlie.waitFor({ state: 'detached' });
    await focusBecomes('Syncing with database…', 'the panel closed behind the sync overlay');
    await syncOverlay().waitFor({ state: 'detached', timeout: 20000 });
    await focusBecomes('row Charlie EQ', 'the sync ended after the panel closed behind it');

    // The removal ends while a synchronisation covers it: confirmation and panel go together,
    // the row goes, and the focus goes to the next row once the overlay has gone.
    const delta = await openPanel('Delta EQ');
    await standin.control.fault({ method: 'POST', path: '/plugins/uninstall', delay_ms: 1500, times: 1 });
    await delta.getByRole('button', { name: 'Delete plugin from this machine' }).click();
    await page.getByRole('dialog', { name: 'Delete plugin?' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Files are being moved to the Trash').waitFor();
    await syncUnder(6000);
    await delta.waitFor({ state: 'detached', timeout: 20000 });
    assert.notEqual(await focusNow(), 'the body', 'while the synchronisation runs');
    await syncOverlay().waitFor({ state: 'detached', timeout: 20000 });
    await focusBecomes('row Echo EQ', 'the removal and the synchronisation ended');
    assert.ok(!(await rowNames()).includes('Delta EQ'));
    assert.equal((await sent('POST', '/plugins/uninstall')).length, 1);
    assert.deepEqual(tab.alerts, []);
  });

  it('gives the focus back after Sign out? and Delete machine?, and after the synchronisation a removal starts', async () => {
    await home();
    const logout = page.getByTitle(`Logout (${EMAIL})`);
    const signOut = page.getByRole('dialog', { name: 'Sign out?' });
    for (const [way, close] of [
      ['Escape', () => page.keyboard.press('Escape')],
      ['Cancel', () => signOut.getByRole('button', { name: 'Cancel' }).click()],
      ['the close button', () => signOut.getByRole('button', { name: 'Close' }).click()],
      ['a click outside', () => page.mouse.click(20, 300)],
    ]) {
      await logout.focus();
      await page.keyboard.press('Enter');
      await signOut.waitFor();
      await close();
      await signOut.waitFor({ state: 'detached' });
      await focusBecomes(`Logout (${EMAIL})`, `Sign out? closed by ${way}`);
    }

    await page.getByTitle('Settings').click();
    const remove = (name) => page.getByTitle(`Delete machine "${name}"`);
    const confirm = page.getByRole('dialog', { name: 'Delete machine?' });
    for (const [way, close] of [
      ['Escape', () => page.keyboard.press('Escape')],
      ['Cancel', () => confirm.getByRole('button', { name: 'Cancel' }).click()],
      ['the close button', () => confirm.getByRole('button', { name: 'Close' }).click()],
      ['a click outside', () => page.mouse.click(20, 300)],
    ]) {
      await remove(OTHERS[1].name).focus();
      await page.keyboard.press('Enter');
      await confirm.waitFor();
      await close();
      await confirm.waitFor({ state: 'detached' });
      await focusBecomes(`Delete machine "${OTHERS[1].name}" in ${OTHERS[1].name}`, `Delete machine? closed by ${way}`);
    }
    await screenshotSizes(page, 'settings', 'machine-focus', SIZES);

    // Confirmed: the dialog goes, the synchronisation it starts holds the focus on its overlay,
    // and then the next machine's remove button has it.
    await standin.control.fault({ method: 'GET', path: '/machines', delay_ms: 4000, times: 1 });
    await remove(OTHERS[1].name).focus();
    await page.keyboard.press('Enter');
    await confirm.waitFor();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await syncOverlay().waitFor();
    await focusBecomes('Syncing with database…', 'the synchronisation after the removal');
    await syncOverlay().waitFor({ state: 'detached', timeout: 20000 });
    await until(async () => (await page.getByTestId('machine-row').count()) === OTHERS.length, 'the removed machine gone');
    await focusBecomes(`Delete machine "${OTHERS[2].name}" in ${OTHERS[2].name}`, 'the removal and its synchronisation ended');
    await page.getByTitle('Settings').click();
  });

  it('a quick click on the neighbouring control acts, as a second tap on the same row does', async () => {
    await home();
    const clicks = () => page.evaluate(() => window.__clicks.splice(0));
    // The clicks that pass the guard on the window on their way in, numbered as the browser
    // numbered them.
    await page.evaluate(() => {
      window.__clicks = [];
      document.addEventListener('click', (e) => window.__clicks.push(e.detail), true);
    });
    // List view then Card view 4 px apart, the second press counted as a double-click's second.
    for (const [from, to] of [
      ['List view', 'Card view'],
      ['Card view', 'List view'],
    ]) {
      const [a, b] = [await page.getByTitle(from).boundingBox(), await page.getByTitle(to).boundingBox()];
      const y = a.y + a.height / 2;
      const [xa, xb] = from === 'List view' ? [a.x + a.width - 2, b.x + 2] : [a.x + 2, b.x + b.width - 2];
      assert.ok(Math.abs(xb - xa) <= 4.5, `the presses ${xb - xa} px apart`);
      await press(xa, y, 1);
      await press(xb, y, 2);
      await page.getByTestId(to === 'Card view' ? 'plugin-card' : 'plugin-row').first().waitFor();
      assert.deepEqual(await clicks(), [1, 2], `${from} then ${to}: both clicks reach the page`);
    }

    // With touch: the star, and 80 ms later a second tap 14 px to its right on the row's Hide,
    // which the browser counts as the second click of a series. The taps carry their own times,
    // 80 ms apart, so the series does not depend on how fast they are delivered.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    let start = 0;
    const tap = async (x, y, at) => {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }], timestamp: start + at });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], timestamp: start + at + 0.02 });
    };
    const [hidesBefore, favouritesBefore] = [(await sent('POST', '/profile/hidden-plugins/')).length, (await sent('POST', '/favorites')).length];
    const star = await row('Echo EQ').getByTitle('Add to favorites').boundingBox();
    const hide = await row('Echo EQ').getByTitle('Hide from library').boundingBox();
    const [sx, y] = [star.x + star.width - 4, star.y + star.height / 2];
    const hx = sx + 14;
    assert.ok(hx > hide.x && hx < hide.x + hide.width, 'the second tap lands on Hide');
    start = Date.now() / 1000;
    await tap(sx, y, 0);
    await tap(hx, y, 0.08);
    await until(async () => !(await rowNames()).includes('Echo EQ'), 'the tapped row hidden');
    await until(async () => (await sent('POST', '/favorites')).length === favouritesBefore + 1, 'the favourite at the service');
    assert.deepEqual((await sent('POST', '/profile/hidden-plugins/')).slice(hidesBefore), ['/profile/hidden-plugins/com.layers.p5']);
    assert.deepEqual(await clicks(), [1, 2], 'the second tap is a series\' second click');
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await cdp.detach();
  });

  it('a held Escape over the removal confirmation closes it alone', async () => {
    await home();
    const panel = await openPanel('Alpha EQ');
    const remove = panel.getByRole('button', { name: 'Delete plugin from this machine' });
    const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
    await remove.focus();
    await page.keyboard.press('Enter');
    await confirm.waitFor();
    // Held for 1.5 s: the press, then a repeat every 40 ms, as a keyboard repeats.
    await page.keyboard.down('Escape');
    for (let i = 0; i < 37; i++) {
      await new Promise((resolve) => setTimeout(resolve, 40));
      await page.keyboard.down('Escape');
    }
    await page.keyboard.up('Escape');
    await confirm.waitFor({ state: 'detached' });
    await focusBecomes('Delete plugin from this machine', 'Escape held over the confirmation');
    assert.equal(await page.locator('.slide-panel:not(.closing)').count(), 1, 'the panel stays open');
    await screenshotSizes(page, 'details', 'held-escape', SIZES);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await focusBecomes('row Alpha EQ', 'the panel closed by the next Escape');
  });

  it('a double-click leaves the focus where one click puts it: in the panel a row opens, at either end, and in the confirmation of Delete', async () => {
    await home();
    const before = page.viewportSize();
    await page.setViewportSize({ width: 800, height: 600 });
    try {
      const name = 'Foxtrot EQ';
      const box = await row(name).boundingBox();
      const y = box.y + box.height / 2;
      const panel = page.getByRole('dialog', { name });
      for (const [end, x] of [
        ['left', box.x + 3],
        ['right', box.x + box.width - 3],
      ]) {
        await page.mouse.click(x, y);
        await panel.waitFor();
        const oneClick = await focusNow();
        assert.equal(oneClick, name, `one click at the ${end} end: the focus on the panel`);
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'detached' });
        await page.mouse.dblclick(x, y);
        await panel.waitFor();
        await focusBecomes(oneClick, `a double-click at the ${end} end`);
        assert.equal(await page.locator('.slide-panel:not(.closing)').count(), 1, `the panel stays open after a double-click at the ${end} end`);
        if (end === 'left') await screenshot(page, 'details', 'row-double-click-800x600');
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'detached' });
      }

      const removals = (await sent('POST', '/plugins/uninstall')).length;
      await page.mouse.click(box.x + box.width / 2, y);
      await panel.waitFor();
      // The panel has slid in: its Delete is where it stays.
      await page.evaluate(async () => {
        const sliding = () => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
        do await new Promise((resolve) => requestAnimationFrame(resolve));
        while (sliding());
      });
      const remove = await panel.getByRole('button', { name: 'Delete plugin from this machine' }).boundingBox();
      const [rx, ry] = [remove.x + remove.width / 2, remove.y + remove.height / 2];
      const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
      await page.mouse.click(rx, ry);
      await confirm.waitFor();
      const oneClick = await focusNow();
      assert.equal(oneClick, 'Delete plugin?', 'one click on Delete: the focus on the confirmation');
      await page.keyboard.press('Escape');
      await confirm.waitFor({ state: 'detached' });
      await page.mouse.dblclick(rx, ry);
      await confirm.waitFor();
      await focusBecomes(oneClick, 'a double-click on Delete');
      await screenshot(page, 'details', 'delete-double-click-800x600');
      assert.equal((await sent('POST', '/plugins/uninstall')).length, removals, 'nothing deleted');
      await page.keyboard.press('Escape');
      await confirm.waitFor({ state: 'detached' });
      await focusBecomes('Delete plugin from this machine', 'the confirmation closed');
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
    } finally {
      await page.setViewportSize(before);
    }
  });

  it('Enter on "Hide from library" gives the focus to the row after it; held down, it hides one plug-in', async () => {
    await home();
    const hides = (await sent('POST', '/profile/hidden-plugins/')).length;
    await row('Charlie EQ').getByTitle('Hide from library').focus();
    await page.keyboard.down('Enter');
    for (let i = 0; i < 20; i++) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await until(async () => !(await rowNames()).includes('Charlie EQ'), 'the row hidden');
    await focusBecomes('Hide from library in Foxtrot EQ', 'Enter held on the hide button of Charlie EQ');
    assert.ok((await rowNames()).includes('Foxtrot EQ'), 'the next row stays');
    await screenshotSizes(page, 'library', 'hide-focus', SIZES);
    await page.keyboard.press('Enter');
    await until(async () => !(await rowNames()).includes('Foxtrot EQ'), 'the next row hidden');
    await focusBecomes('Hide from library in Golf EQ', 'Enter on the hide button of Foxtrot EQ');
    await until(async () => (await sent('POST', '/profile/hidden-plugins/')).length === hides + 2, 'the two hides at the service');
    assert.deepEqual((await sent('POST', '/profile/hidden-plugins/')).slice(hides), ['/profile/hidden-plugins/com.layers.p3', '/profile/hidden-plugins/com.layers.p6']);
  });

  it('a chip that gave way is no Tab stop; the row keeps its other controls in order', async () => {
    await home();
    /** The Tab stops from a row on until the next row: what Tab reaches, and the chips that show. */
    const walk = async (name) => {
      await row(name).focus();
      const reached = [];
      for (;;) {
        await page.keyboard.press('Tab');
        const where = await focusNow();
        if (!where.endsWith(` in ${name}`)) break;
        reached.push(where.slice(0, -` in ${name}`.length));
      }
      const shown = await row(name)
        .locator('.cat-badge')
        .evaluateAll((chips) =>
          chips
            .filter((c) => {
              const [r, box] = [c.getBoundingClientRect(), c.parentElement.getBoundingClientRect()];
              return r.width > 0 && r.right > box.left && r.left < box.right && r.top < box.bottom && r.bottom > box.top;
            })
            .map((c) => c.textContent),
        );
      return { reached, shown };
    };
    const controls = ['Select', 'Add to favorites', 'Hide from library'];
    const before = page.viewportSize();
    // How many of the six chips show: all in a wide window, those of the first line at 800 px
    // (the rest on the hidden second line), none at 640 and 533 px.
    for (const [width, height, many, one] of [
      [1440, 900, 6, 1],
      [800, 600, 1, 1],
      [640, 480, 0, 0],
      [533, 400, 0, 0],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [name, count, categories] of [
        [MANY.name, many, MANY.categories],
        ['Golf EQ', one, ['EQ']],
      ]) {
        const { reached, shown } = await walk(name);
        assert.deepEqual(shown, categories.slice(0, count), `${width}x${height}: the chips of ${name} shown`);
        assert.deepEqual(reached, [controls[0], ...shown, ...controls.slice(1)], `${width}x${height}: the Tab stops of ${name}`);
      }
      if (width === 533 || width === 800) {
        await row('Golf EQ').getByTitle('Select').focus();
        await page.keyboard.press('Tab');
        await screenshot(page, 'library', `chips-tab-${width}x${height}`);
      }
    }
    await page.setViewportSize(before);
  });

  it("the bulk bar that goes with the focus gives it to the list: Clear selection to the selection's first row, Hide to the row now in its place", async () => {
    await home();
    const bar = page.getByRole('toolbar', { name: 'Bulk actions' });
    const selection = ['Golf EQ', 'Alpha EQ'];
    /** Selects the rows by Space on their Select buttons. */
    const select = async () => {
      for (const name of selection) {
        await row(name).getByTitle('Select').focus();
        await page.keyboard.press('Space');
      }
      await bar.getByText(`${selection.length} selected`).waitFor();
    };
    /** Enter on a button of the bar, which goes with its action. */
    const pressOnBar = async (name) => {
      await bar.getByRole('button', { name, exact: true }).focus();
      await page.keyboard.press('Enter');
      await bar.waitFor({ state: 'detached' });
    };
    const before = page.viewportSize();
    try {
      await page.setViewportSize({ width: 800, height: 600 });
      await select();
      await pressOnBar('Clear selection');
      await focusBecomes('row Alpha EQ', 'Clear selection');
      const names = await rowNames();
      await select();
      await pressOnBar('Hide');
      const left = names.filter((n) => !selection.includes(n));
      await until(async () => (await rowNames()).join() === left.join(), 'the selected rows hidden');
      await focusBecomes(`row ${left[names.indexOf('Alpha EQ')]}`, 'Hide on the bulk bar');
      await screenshot(page, 'library', 'bulk-hide-focus-800x600');
    } finally {
      await page.setViewportSize(before);
    }
  });
});
