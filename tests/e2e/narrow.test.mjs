// The window at its minimum size, at that size with 150% text (533x400 CSS pixels) and at its
// restored one, through the page against the real back end and the cloud stand-in: every
// header control keeps its icon and its size (narrow, the labels give way to the icons and stay
// the buttons' names; narrower still, the bar wraps), the comparison keeps its machine columns
// and pull buttons in place beside a plug-in name of 10,000 characters, cut with an ellipsis,
// every screen and dialog fits 533 px of width with every control inside it, and the sign-in
// card with a long service error keeps its fields within reach. Presence is answered by the
// test, so the other machine is an online peer.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { vst3Bundle } from './bundles.mjs';
import { inside, invokeBridge, pasteCode, reloadSignedIn, screenshot, startSession, typeCode, until, untilHeaderFree } from './harness.mjs';
import { presenceSkip, showOnline } from './lan.mjs';

const ADMIN = 'nora.narrow@example.com';
const STUDIO = { name: 'Narrow Studio', model: 'Mac14,13' };
const LONG_NAME = 'Extremely Long Plugin Name '.repeat(371).slice(0, 10000);
// An 800x600 window with 150% text lays the page out in 533x400 CSS pixels.
const LARGE_TEXT = [533, 400];
const SIZES = [LARGE_TEXT, [800, 600], [1440, 900]];
const LABELLED = ['Favorites', 'Manager', 'Chains', 'Sync', 'Scan'];
const LONG_VENDOR = 'Very Long Vendor Name Of Audio Laboratories '.repeat(4).trim();
const LONG_MODEL = 'MacBookPro18,3 (Engineering Sample) '.repeat(60).trim();
const LONG_CHAIN = 'Lead Vocal Chain For The Long Evening Session '.repeat(3).trim();
const SERVICE_ERROR = ('The service refused this request: ' + 'the account store is not reachable right now; '.repeat(90)).slice(0, 4000);

/**
 * What keeps the page from fitting the window's width: a page or a scrolling area that scrolls
 * sideways, and every control drawn partly outside the window or partly outside an area that
 * cuts off what overflows it sideways (a control such an area hides whole, as a row's chips
 * that gave way, is left out). Each fault names the element.
 */
function widthFaults(page) {
  return page.evaluate(() => {
    const name = (el) =>
      `<${el.tagName.toLowerCase()} class="${el.className?.baseVal ?? el.className}"` +
      ` "${(el.getAttribute('aria-label') || el.title || el.textContent || el.placeholder || '').slice(0, 40)}">`;
    const faults = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) faults.push(`the page scrolls sideways (${root.scrollWidth} px)`);
    for (const el of document.querySelectorAll('*')) {
      const x = getComputedStyle(el).overflowX;
      if ((x === 'auto' || x === 'scroll') && el.scrollWidth > el.clientWidth + 1) faults.push(`${name(el)} scrolls sideways (${el.scrollWidth} in ${el.clientWidth} px)`);
    }
    const controls = 'button, input, textarea, select, a[href], [role="button"], [role="tab"], [role="switch"]';
    for (const el of document.querySelectorAll(controls)) {
      const r = el.getBoundingClientRect();
      // Skipped: what is not drawn, and the real tick boxes drawn by a square beside them.
      if (r.width <= 1 || r.height <= 1 || getComputedStyle(el).visibility === 'hidden') continue;
      let left = 0;
      let right = root.clientWidth;
      let hidden = false;
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflowX === 'visible') continue;
        const box = a.getBoundingClientRect();
        hidden ||= r.right <= box.left + 0.5 || r.left >= box.right - 0.5;
        left = Math.max(left, box.left);
        right = Math.min(right, box.right);
      }
      if (!hidden && (r.left < left - 0.5 || r.right > right + 0.5)) faults.push(`${name(el)} lies at ${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(left)}..${Math.round(right)}`);
    }
    return faults;
  });
}

describe('a narrow window through the page', { skip: presenceSkip }, () => {
  let session;
  let page;
  let studioId;

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: ADMIN, password: 'narrow-password' },
      settings: { permissionsOnboardingShown: true },
      async prepare({ cloud, here, data }) {
        await cloud.submitInventory(here, [
          { name: LONG_NAME, version: '1.0', bundle_identifier: 'com.narrow.long' },
          { name: 'Echo', version: '2.0', bundle_identifier: 'com.narrow.echo' },
          { name: 'Wide Chorus Ensemble', vendor: LONG_VENDOR, version: '10.12.3-beta+build.77', categories: ['Modulation', 'Chorus', 'Spatial'], bundle_identifier: 'com.narrow.chorus' },
          { name: 'Keys', type: 'instrument', version: '3.5.2 (build 1487)', bundle_identifier: 'com.narrow.keys' },
          { name: 'Hidden Hum', version: '1.0', bundle_identifier: 'com.narrow.hum' },
        ]);
        await cloud.hide('com.narrow.hum');
        // What the last screen's scan finds on this computer: two plug-ins and one it skips.
        const vst3 = join(data.path, 'home', '.vst3');
        const long = { vendor: LONG_VENDOR, version: '10.12.3-beta+build.77' };
        vst3Bundle(vst3, 'Warm Verb.vst3', 'Warm Verb With A Rather Long Name', 'Fx|Reverb', long);
        vst3Bundle(vst3, 'Keys.vst3', 'Keys', 'Instrument', long);
        vst3Bundle(vst3, 'Broken.vst3', 'Broken', null);
        studioId = await cloud.submitInventory(STUDIO, [
          { name: LONG_NAME, version: '1.1', bundle_identifier: 'com.narrow.long' },
          { name: 'Verb', version: '1.0', bundle_identifier: 'com.narrow.verb' },
        ]);
      },
    });
    page = session.page;
    page.setDefaultTimeout(15000);
    await showOnline(page, { id: studioId, ...STUDIO });
    await reloadSignedIn(page);
  });

  after(() => session?.stop());

  it('keeps every header control with its icon and a usable size; narrow, the labels give way', async () => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const controls = await page.locator('header button').evaluateAll((buttons) =>
        buttons.map((b) => {
          const r = b.getBoundingClientRect();
          const icon = b.querySelector('svg').getBoundingClientRect();
          return { name: b.textContent || b.title, x: r.x, right: r.right, y: r.y, bottom: r.bottom, width: r.width, height: r.height, icon: Math.min(icon.width, icon.height) };
        }),
      );
      assert.equal(controls.length, 12, 'the layout toggle, four labelled buttons, the two parts of Scan, four icon buttons');
      const bar = await page.getByRole('banner').boundingBox();
      assert.ok(bar.x === 0 && bar.width === width, `${width} px: the bar's background spans the window (${bar.width} px)`);
      let before = null;
      for (const c of controls) {
        assert.ok(c.width >= 28 && c.height >= 28, `${width} px: ${c.name} is ${c.width}x${c.height}`);
        assert.ok(c.icon >= 14, `${width} px: the icon of ${c.name} is ${c.icon} px`);
        assert.ok(c.x >= 0 && c.right <= width && c.y >= bar.y && c.bottom <= bar.y + bar.height, `${width} px: ${c.name} lies in the bar`);
        // Side by side in their order; where the bar wraps, a control begins its next line.
        const sameLine = before && c.y < before.bottom;
        if (sameLine) assert.ok(c.x >= before.right - 0.5, `${width} px: ${c.name} lies beside ${before.name}`);
        else if (before) assert.ok(c.y >= before.bottom - 0.5 && width < 800, `${width} px: ${c.name} begins a line below ${before.name}`);
        before = c;
      }
      for (const name of LABELLED) {
        const button = page.getByRole('banner').getByRole('button', { name, exact: true });
        assert.equal(await button.count(), 1, `${name} keeps its name`);
        const shown = await button.getByText(name, { exact: true }).evaluate((label) => label.getBoundingClientRect().width > 1);
        assert.equal(shown, width > 800, `${width} px: the label ${name} ${width > 800 ? 'shows' : 'gives way'}`);
      }
      assert.equal(await page.getByRole('banner').getByRole('button', { name: 'Sync' }).getAttribute('title'), 'Sync');
      await screenshot(page, 'header', `${width}x${height}`);
    }
  });

  it('keeps the machine columns and the pull button in place beside a name of 10,000 characters', async () => {
    await page.getByTitle('Compare machines').click();
    const row = page.getByTestId('compare-row').filter({ has: page.locator(`td[title="${LONG_NAME}"]`) });
    await row.waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const cells = await row.locator('td').evaluateAll((tds) => tds.map((td) => td.getBoundingClientRect()).map((r) => ({ x: r.x, right: r.right })));
      const [name, here, there, status] = cells;
      assert.ok(name.right <= here.x && here.right <= there.x && there.right <= status.x, `${width} px: the cells side by side`);
      assert.ok(status.right <= width, `${width} px: the status column in the window (${status.right})`);
      const pull = row.getByRole('button', { name: 'Update from Narrow Studio (1.1)' });
      const button = await pull.boundingBox();
      assert.ok(button.x >= here.x && button.x + button.width <= here.right, `${width} px: the pull button in this machine's cell`);
      const cut = await row.locator('td').first().evaluate((td) => td.scrollWidth > td.clientWidth && getComputedStyle(td).textOverflow);
      assert.equal(cut, 'ellipsis');
      assert.equal(await page.locator('.compare-scroll').evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'no sideways scrolling');
      await screenshot(page, 'compare', `long-name-${width}x${height}`);
    }
  });

  it('fits every screen and dialog into 533 px of width, every control in reach', async () => {
    const [width, height] = LARGE_TEXT;
    const window = { x: 0, y: 0, width, height };
    const { backend, cloud, standin } = session;
    const chain = await invokeBridge(backend, 'chain_create', { name: LONG_CHAIN, chainType: 'track' });
    for (const bundleIdentifier of ['com.narrow.echo', 'com.narrow.chorus'])
      await invokeBridge(backend, 'chain_add_item', { chainId: chain.id, bundleIdentifier });
    await invokeBridge(backend, 'toggle_favorite_plugin', { name: 'Echo', add: true });
    await reloadSignedIn(page);
    await page.setViewportSize({ width, height });

    const header = () => page.getByRole('banner');
    const click = (title) => header().getByTitle(title, { exact: true }).click();
    const dialog = (name) => page.getByRole('dialog', { name });
    const panel = () => page.getByTestId('slide-panel');
    const closeByEscape = (locator) => async () => {
      await page.keyboard.press('Escape');
      await locator().waitFor({ state: 'detached' });
    };
    /** Every row's or card's buttons inside it, and the row inside the window. */
    const itemsWhole = (testId) => async () => {
      const items = page.getByTestId(testId);
      await items.first().waitFor();
      for (let i = 0; i < Math.min(await items.count(), 4); i++) {
        const item = items.nth(i);
        if (!(await item.isVisible())) continue;
        const box = await item.boundingBox();
        if (box.y + box.height > height) break;
        await inside(item, window, `${testId} ${i}`);
        for (const button of await item.locator('button, [role="button"]:not(.cat-badge)').all())
          if (await button.isVisible()) await inside(button, box, `${testId} ${i}: ${(await button.getAttribute('title')) ?? 'a button'}`);
      }
    };
    const headerWhole = async () => {
      for (const button of await header().locator('button').all()) await inside(button, window, `the header's ${await button.getAttribute('title')}`);
    };

    // name, how to open it, what must lie whole in the window, how to leave it.
    const SCREENS = [
      { name: 'library', open: () => header().locator('.header-home').click(), check: [headerWhole, itemsWhole('plugin-row')] },
      {
        name: 'library-cards',
        open: () => click('Card view'),
        check: [itemsWhole('plugin-card')],
        close: () => click('List view'),
      },
      {
        name: 'plugin-panel',
        open: () => page.getByTestId('plugin-row').filter({ hasText: 'Wide Chorus Ensemble' }).click(),
        check: [async () => inside(panel().getByRole('button', { name: 'Close' }), window, "the panel's close")],
        close: closeByEscape(panel),
      },
      {
        name: 'bulk-bar',
        open: () => page.getByTestId('plugin-row').filter({ hasText: 'Echo' }).getByTitle('Select').click(),
        check: [async () => inside(page.getByRole('toolbar', { name: 'Bulk actions' }).getByTitle('Clear selection'), window, 'the bar\'s Clear selection')],
        close: () => page.getByTitle('Clear selection').click(),
      },
      { name: 'favorites', open: () => click('Show favorites only'), check: [itemsWhole('plugin-row')], close: () => click('Show all plugins') },
      { name: 'hidden', open: () => click('Hidden plugins'), check: [itemsWhole('plugin-row')], close: () => click('Close hidden plugins') },
      {
        name: 'chains',
        open: async () => {
          await click('FX Chains');
          await page.getByTestId('ChainsSidebar').getByText(LONG_CHAIN).click();
          await page.getByTestId('ChainEditor').waitFor();
        },
        check: [
          itemsWhole('chain-item-card'),
          async () => {
            const rename = page.getByRole('button', { name: 'Rename' });
            await inside(rename, window, 'Rename');
            const name = await page.getByTestId('ChainEditor').getByRole('heading', { name: LONG_CHAIN }).boundingBox();
            const beside = await rename.boundingBox();
            assert.ok(name.width >= 120 && name.x + name.width <= beside.x, `the chain's name (${name.width} px) shows beside Rename`);
          },
        ],
      },
      {
        name: 'chain-picker',
        open: () => page.getByRole('button', { name: 'Add plugin' }).click(),
        check: [async () => inside(dialog('Add FX plugin to chain').getByRole('button', { name: 'Close' }), window, "the picker's close")],
        close: closeByEscape(() => dialog('Add FX plugin to chain')),
      },
      {
        name: 'chain-item-panel',
        open: () => page.getByTestId('chain-item-card').first().click(),
        check: [async () => inside(panel().getByRole('button', { name: 'Close' }), window, "the panel's close")],
        close: async () => {
          await closeByEscape(panel)();
          await click('Close Chains');
        },
      },
      { name: 'catalog', open: () => click('Admin: Plugin Catalog'), check: [itemsWhole('catalog-row')] },
      {
        name: 'catalog-cards',
        open: () => page.getByTestId('AdminCatalogView').getByRole('button', { name: 'Card view' }).click(),
        check: [itemsWhole('catalog-card')],
        close: () => page.getByTestId('AdminCatalogView').getByRole('button', { name: 'List view' }).click(),
      },
      {
        name: 'catalog-panel',
        open: () => page.getByTestId('catalog-row').first().click(),
        check: [async () => inside(panel().getByRole('button', { name: 'Close' }).first(), window, "the panel's close")],
        close: async () => {
          await closeByEscape(panel)();
          await click('Admin: Plugin Catalog');
        },
      },
      { name: 'compare', open: () => click('Compare machines'), check: [itemsWhole('compare-row')], close: () => click('Close Compare') },
      {
        name: 'settings',
        // A third machine, whose model is long, joins the account.
        open: async () => {
          await cloud.submitInventory({ name: 'Model Lab', model: LONG_MODEL }, [{ name: 'Lab Verb', version: '1.0', bundle_identifier: 'com.narrow.lab' }]);
          await header().getByRole('button', { name: 'Sync' }).click();
          await untilHeaderFree(page);
          await click('Settings');
          await page.getByTestId('machine-row').filter({ hasText: 'Model Lab' }).scrollIntoViewIfNeeded();
        },
        check: [
          itemsWhole('machine-row'),
          async () => {
            // The long model is cut with an ellipsis before the plug-in count and the buttons.
            const row = page.getByTestId('machine-row').filter({ hasText: 'Model Lab' });
            const model = await row.locator('.settings-machine-model').evaluate((el) => ({
              right: el.getBoundingClientRect().right,
              cut: el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis' && el.getBoundingClientRect().height < 20,
              title: el.title,
            }));
            const count = await row.getByText('1 plugin', { exact: true }).boundingBox();
            assert.ok(model.cut, 'the model is cut on one line with an ellipsis');
            assert.equal(model.title, LONG_MODEL, 'the whole model in its tooltip');
            assert.ok(model.right <= count.x, `the model (to ${model.right}) ends before the count (at ${count.x})`);
          },
        ],
      },
      {
        name: 'delete-machine',
        open: () => page.getByTitle('Delete machine "Model Lab"').click(),
        check: [async () => inside(dialog('Delete machine?').getByRole('button', { name: 'Cancel' }), window, 'Cancel')],
        close: async () => {
          await dialog('Delete machine?').getByRole('button', { name: 'Cancel' }).click();
          await click('Settings');
        },
      },
      {
        name: 'signout',
        open: () => page.locator('[title^="Logout ("]').click(),
        check: [async () => inside(dialog('Sign out?').getByRole('button', { name: 'Cancel' }), window, 'Cancel')],
        close: () => dialog('Sign out?').getByRole('button', { name: 'Cancel' }).click(),
      },
      {
        name: 'update-notice',
        open: async () => {
          await standin.control.release({ version: '0.9.0', downloadUrl: 'https://varnoth.example/download/0.9.0', uploadedAt: '2030-01-01T00:00:00.000Z' });
          await untilHeaderFree(page);
          await page.reload({ waitUntil: 'domcontentloaded' });
          await dialog('New version available').waitFor({ timeout: 30000 });
        },
        check: [async () => inside(dialog('New version available').getByRole('button', { name: 'Close' }), window, "the notice's Close")],
        close: async () => {
          await dialog('New version available').getByRole('button', { name: 'Close' }).click();
          await untilHeaderFree(page);
        },
      },
      {
        name: 'scan-summary',
        open: async () => {
          await header().getByTitle('Incremental scan (only new/changed plugins)').click();
          await dialog('Scan Complete').waitFor({ timeout: 30000 });
          await dialog('Scan Complete').getByRole('button', { name: /^Skipped/ }).click();
        },
        check: [
          async () => {
            for (const name of ['Close', 'Done']) await inside(dialog('Scan Complete').getByRole('button', { name, exact: true }), window, `the summary's ${name}`, { scroll: name === 'Done' });
          },
        ],
        close: closeByEscape(() => dialog('Scan Complete')),
      },
    ];

    const faults = {};
    for (const screen of SCREENS) {
      await screen.open();
      await screenshot(page, 'narrow', `${screen.name}-${width}x${height}`);
      const found = await widthFaults(page);
      for (const check of screen.check)
        await check().catch((e) => {
          found.push(e.message.split('\n')[0]);
        });
      if (found.length) faults[screen.name] = found;
      if (screen.close) await screen.close();
    }
    assert.deepEqual(faults, {});
  });
});

describe('the sign-in card with a long service error', { skip: presenceSkip }, () => {
  const EMAIL = 'lena.long@example.com';
  let session;
  let page;

  before(async () => {
    session = await startSession();
    page = session.page;
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  /** The card within the window (it scrolls instead of growing) and these controls in reach. */
  async function cardKeepsInReach(step, controls) {
    for (const [width, height] of [LARGE_TEXT, [800, 600]]) {
      await page.setViewportSize({ width, height });
      const window = { x: 0, y: 0, width, height };
      const card = await page.getByTestId('auth-card').boundingBox();
      assert.ok(card.y >= 0 && card.y + card.height <= height && card.x >= 0 && card.x + card.width <= width, `${width}x${height}, ${step}: the card ${JSON.stringify(card)} in the window`);
      assert.deepEqual(await widthFaults(page), [], `${width}x${height}, ${step}`);
      const error = page.getByRole('alert');
      assert.equal((await error.textContent()).length, SERVICE_ERROR.length, 'the whole error can be read');
      for (const [what, control] of controls) await inside(control, window, `${width}x${height}, ${step}: ${what}`, { scroll: true });
      const submit = await page.getByTestId('auth-card').locator('.auth-submit').boundingBox();
      assert.ok(submit.height >= 40, `${width}x${height}, ${step}: the main button keeps its height (${submit.height} px)`);
      await screenshot(page, 'signin', `long-error-${step}-${width}x${height}`);
    }
  }

  it('keeps the code boxes, Resend and the password field in reach beside an error of 4,000 characters', async () => {
    assert.ok(SERVICE_ERROR.length >= 4000);
    const { standin } = session;
    await page.setViewportSize({ width: LARGE_TEXT[0], height: LARGE_TEXT[1] });
    await page.getByTestId('auth-card').waitFor();
    await screenshot(page, 'signin', `email-${LARGE_TEXT.join('x')}`);
    await page.getByText('Create account').click();
    await page.getByPlaceholder('Email').fill(EMAIL);
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByLabel('Digit 1').waitFor();
    const code = await standin.codeFor(EMAIL, 'register');

    const refusal = { method: 'POST', status: 400, body: JSON.stringify({ error: SERVICE_ERROR }), times: 1 };
    await standin.control.fault({ ...refusal, path: '/auth/email-verification/verify' });
    await typeCode(page, '000000');
    await page.getByRole('alert').waitFor();
    const digits = [1, 2, 3, 4, 5, 6].map((n) => [`Digit ${n}`, page.getByLabel(`Digit ${n}`, { exact: true })]);
    await cardKeepsInReach('code', [...digits, ['Resend code', page.getByRole('button', { name: 'Resend code' })], ['Confirm', page.getByRole('button', { name: 'Confirm' })]]);

    await pasteCode(page, code);
    await page.getByPlaceholder('Password').waitFor();
    await standin.control.fault({ ...refusal, path: '/auth/register' });
    await page.getByPlaceholder('Password').fill('long-error-password');
    await page.getByRole('button', { name: 'Register' }).click();
    await page.getByRole('alert').waitFor();
    await cardKeepsInReach('password', [
      ['the password', page.getByPlaceholder('Password')],
      ['Register', page.getByRole('button', { name: 'Register' })],
      ['Back to email', page.getByRole('button', { name: 'Back to email' })],
    ]);
  });
});
