// Plug-ins as real libraries hold them, through the page against the real back end and the
// cloud stand-in, at the window's minimum size and at a large one: versions with builds and
// suffixes beside the comparison's pull buttons and in the library's rows with many
// categories, and a release whose version is a megabyte long in the header and its notice.
// Every button stays whole inside its cell, its row and the window, and a click at its centre
// reaches it. Presence is answered by the test, so the other machine is an online peer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { inside, reloadSignedIn, screenshot, startSession, until, untilHeaderFree } from './harness.mjs';
import { presenceSkip, showOnline } from './lan.mjs';
import { solidPicture } from './picture.mjs';

const SIZES = [
  [800, 600],
  [1440, 900],
];
const STUDIO = { name: 'Tracking Room', model: 'Mac14,13' };
const BUILD = '3.5.2 (build 1487)';
const SEMVER = '10.12.3-beta+build.77';
const DATED = '2024.11.05 (build 20241105.1)';
const CATEGORIES = ['Reverb', 'Delay', 'Modulation', 'Spatial', 'Creative'];
const HERE = [
  { name: 'Hall Verb', vendor: 'Acme Audio Laboratories', version: BUILD, categories: CATEGORIES, bundle_identifier: 'com.real.hall' },
  { name: 'Bus Glue', vendor: 'Northwind Sound', version: SEMVER, categories: ['Dynamics', 'Compressor', 'Mastering', 'Mixing'], bundle_identifier: 'com.real.glue' },
  { name: 'Plain Gate', vendor: 'Gatekeepers', version: '1.0', categories: ['Dynamics'], bundle_identifier: 'com.real.gate' },
];
const THERE = [
  { name: 'Hall Verb', vendor: 'Acme Audio Laboratories', version: '3.6.0 (build 1502)', categories: CATEGORIES, bundle_identifier: 'com.real.hall' },
  { name: 'Bus Glue', vendor: 'Northwind Sound', version: '10.12.4-beta+build.80', bundle_identifier: 'com.real.glue' },
  { name: 'Tape Room', vendor: 'Studio Tools', version: DATED, bundle_identifier: 'com.real.tape' },
];

/**
 * The text is cut with an ellipsis where its box is too narrow, and its tooltip holds the whole
 * of it; answers whether it is cut (its whole text, laid out beside it, is wider than its box).
 */
async function cutWithTooltip(locator, whole, what) {
  const look = await locator.evaluate((el) => {
    const copy = el.cloneNode(true);
    copy.style.cssText = 'position: absolute; visibility: hidden; max-width: none; min-width: 0; width: auto';
    el.after(copy);
    const needs = copy.getBoundingClientRect().width;
    copy.remove();
    return { title: el.title, ellipsis: getComputedStyle(el).textOverflow, cut: needs > el.getBoundingClientRect().width + 0.01 };
  });
  assert.equal(look.title, whole, `${what}: the whole text in its tooltip`);
  assert.equal(look.ellipsis, 'ellipsis', `${what}: cut with an ellipsis`);
  return look.cut;
}

describe('versions of real plug-ins beside their buttons', { skip: presenceSkip }, () => {
  let session;
  let page;
  let studioId;

  before(async () => {
    session = await startSession({
      account: { email: 'rhea.real@example.com', password: 'real-data-password' },
      settings: { permissionsOnboardingShown: true },
      async prepare({ cloud, here }) {
        await cloud.submitInventory(here, HERE);
        studioId = await cloud.submitInventory(STUDIO, THERE);
      },
    });
    page = session.page;
    page.setDefaultTimeout(15000);
    await showOnline(page, { id: studioId, ...STUDIO });
    await reloadSignedIn(page);
  });

  after(() => session?.stop());

  it("keeps each library row's name, vendor, version and buttons in view, the chips giving way", async () => {
    const row = page.getByTestId('plugin-row').filter({ hasText: 'Hall Verb' });
    await row.waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const window = { x: 0, y: 0, width, height };
      for (const { name, vendor, version } of HERE) {
        const line = page.getByTestId('plugin-row').filter({ hasText: name });
        const rowBox = await line.boundingBox();
        assert.ok(rowBox.x + rowBox.width <= width, `${width} px: the row of ${name} in the window`);
        for (const [part, text] of [
          ['.plugin-row-name', name],
          ['.plugin-row-vendor', vendor],
        ]) {
          const shown = await line.locator(part).evaluate((el) => ({ width: el.getBoundingClientRect().width, whole: el.scrollWidth <= el.clientWidth }));
          assert.ok(shown.width >= 150, `${width} px: the ${part} of ${name} is ${shown.width} px wide`);
          assert.ok(shown.whole, `${width} px: "${text}" is shown whole`);
        }
        // Real versions show whole: the chips give way first.
        const cut = await cutWithTooltip(line.locator('.plugin-row-version'), version, `${width} px: the version of ${name}`);
        assert.equal(cut, false, `${width} px: the version of ${name} shows whole`);
        await inside(line.getByTitle(/favorites$/), rowBox, `${width} px: the star of ${name}`);
        await inside(line.getByTitle('Hide from library'), rowBox, `${width} px: the hide button of ${name}`);
        await inside(line.getByTitle('Select'), rowBox, `${width} px: the selection of ${name}`);
        await inside(line, window, `${width} px: the row of ${name}`);
      }
      // The chips give way: whole chips drop out of the row, the others stay whole.
      const chips = await row.locator('.plugin-row-chips').evaluate((box) => {
        const outer = box.getBoundingClientRect();
        const all = [...box.children].map((c) => c.getBoundingClientRect());
        return { shown: all.filter((r) => r.top < outer.bottom - 1).length, whole: all.filter((r) => r.top < outer.bottom - 1).every((r) => r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5), total: all.length };
      });
      assert.ok(chips.whole, `${width} px: the chips shown are whole`);
      if (width === 800) assert.ok(chips.shown < chips.total, `800 px: some chips give way (${chips.shown} of ${chips.total})`);
      else assert.equal(chips.shown, chips.total, '1440 px: every chip shows');
      await screenshot(page, 'library', `real-versions-${width}x${height}`);
    }
    // A click on the star reaches the star, not the row behind it.
    await page.setViewportSize({ width: 800, height: 600 });
    await row.getByTitle('Add to favorites').click();
    await row.getByTitle('Remove from favorites').waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0, 'the click did not open the details');
    await row.getByTitle('Remove from favorites').click();
  });

  it('keeps every pull button whole in its cell, the versions cut before it, the search on its line', async () => {
    await page.getByTitle('Compare machines').click();
    const rows = page.getByTestId('compare-row');
    await until(async () => (await rows.count()) === 4, 'the four rows');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const window = { x: 0, y: 0, width, height };
      for (const [name, here, there, tip] of [
        ['Bus Glue', SEMVER, '10.12.4-beta+build.80', `Update from ${STUDIO.name} (10.12.4-beta+build.80)`],
        ['Hall Verb', BUILD, '3.6.0 (build 1502)', `Update from ${STUDIO.name} (3.6.0 (build 1502))`],
        ['Tape Room', null, DATED, `Pull from ${STUDIO.name}`],
      ]) {
        const row = rows.filter({ has: page.locator(`td[title="${name}"]`) });
        const cells = row.locator('td');
        const hereCell = await cells.nth(1).boundingBox();
        const button = row.getByRole('button', { name: tip });
        await inside(button, hereCell, `${width} px: the pull button of ${name}`);
        await inside(button, window, `${width} px: the pull button of ${name} in the window`);
        if (here) await cutWithTooltip(cells.nth(1).locator('.compare-version'), here, `${width} px: this machine's version of ${name}`);
        await cutWithTooltip(cells.nth(2).locator('.compare-version'), there, `${width} px: the studio's version of ${name}`);
      }
      const bar = page.locator('.compare-toolbar');
      const tabs = await bar.getByRole('tablist').boundingBox();
      const search = await bar.getByPlaceholder('Search…').boundingBox();
      const parts = await bar.evaluate((b) => [...b.children].map((c) => Math.round(c.getBoundingClientRect().width)).join(' '));
      assert.ok(search.y < tabs.y + tabs.height && search.y + search.height > tabs.y, `${width} px: the search on the tabs' line (${parts})`);
      assert.ok(search.width >= 220 && search.x + search.width <= width, `${width} px: the search ${search.width} px wide in the window`);
      assert.equal(await page.locator('.compare-scroll').evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'no sideways scrolling');
      await screenshot(page, 'compare', `real-versions-${width}x${height}`);
    }
    // The click reaches the button: its confirmation opens.
    await rows.filter({ has: page.locator('td[title="Hall Verb"]') }).getByRole('button', { name: /^Update from / }).click();
    const confirm = page.getByRole('dialog', { name: `Update Hall Verb from ${STUDIO.name}?` });
    await confirm.waitFor();
    await screenshot(page, 'compare', 'real-versions-confirmation-800x600');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    await page.getByTitle('Close Compare').click();
  });

  it("keeps a card's star and eye whole beside a long version", async () => {
    await page.getByTitle('Card view').click();
    await until(async () => (await page.getByTestId('plugin-card').count()) === HERE.length, 'the cards');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      for (const { name, version } of HERE) {
        const card = page.getByTestId('plugin-card').filter({ hasText: name });
        await card.scrollIntoViewIfNeeded();
        const box = await card.boundingBox();
        await inside(card.getByTitle(/favorites$/), box, `${width} px: the star of ${name}'s card`);
        await inside(card.getByTitle('Hide from library'), box, `${width} px: the hide button of ${name}'s card`);
        await cutWithTooltip(card.locator('.plugin-card-version'), version, `${width} px: the version of ${name}'s card`);
      }
      await screenshot(page, 'library', `cards-real-versions-${width}x${height}`);
    }
    await page.getByTitle('List view').click();
  });

  it('keeps the hidden view\'s rows whole beside a long version and a machine\'s name', async () => {
    await page.getByRole('complementary').getByRole('button').filter({ hasText: STUDIO.name }).click();
    for (const name of ['Tape Room', 'Hall Verb']) await page.getByTestId('plugin-row').filter({ hasText: name }).getByTitle('Hide from library').click();
    await page.getByTitle('Hidden plugins').click();
    const rows = page.getByTestId('plugin-row');
    await until(async () => (await rows.count()) === 2, 'the two hidden plug-ins');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const name of ['Tape Room', 'Hall Verb']) {
        const row = rows.filter({ hasText: name });
        const box = await row.boundingBox();
        assert.ok(box.x + box.width <= width, `${width} px: the hidden row of ${name} in the window`);
        const text = await row.locator('.plugin-row-text').evaluate((el) => el.getBoundingClientRect().width);
        assert.ok(text >= 150, `${width} px: the name of ${name} is ${text} px wide`);
        await inside(row.getByTitle('Restore to library'), box, `${width} px: the restore button of ${name}`);
        // The record of this computer stands for a bundle it also holds: no machine's pill.
        if (name === 'Tape Room') await inside(row.getByTitle(/^Installed on: /), box, `${width} px: the machine's pill of ${name}`);
      }
      await screenshot(page, 'hidden', `real-versions-${width}x${height}`);
    }
    await page.getByTitle('Close hidden plugins').click();
  });
});

describe('a release whose version is a megabyte long', { skip: presenceSkip }, () => {
  const VERSION = '9.'.repeat(512 * 1024);
  let session;
  let page;

  before(async () => {
    session = await startSession({
      account: { email: 'mo.megabyte@example.com', password: 'megabyte-password' },
      settings: { permissionsOnboardingShown: true, lastSeenReleaseAt: '2026-01-01T00:00:00.000Z' },
      async prepare({ standin, cloud, here }) {
        await cloud.submitInventory(here, HERE);
        await standin.control.release({ version: VERSION, downloadUrl: `${standin.url}/downloads/huge.dmg`, uploadedAt: '2026-06-01T00:00:00.000Z' });
      },
    });
    page = session.page;
    page.setDefaultTimeout(20000);
  });

  after(() => session?.stop());

  it('cuts it in the header pill and the notice, whose buttons stay in the window; Close closes it', async () => {
    const notice = page.getByRole('dialog', { name: 'New version available' });
    await notice.waitFor({ timeout: 30000 });
    assert.equal(VERSION.length, 1024 * 1024);
    const pill = page.locator('.update-pill');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const window = { x: 0, y: 0, width, height };
      // The header behind the notice: a short pill and every control in the window.
      const box = await pill.boundingBox();
      assert.ok(box.width <= 140, `${width} px: the pill is ${box.width} px wide`);
      const title = await pill.getAttribute('title');
      assert.ok(title.startsWith('Update available: 9.9.') && title.length <= 4100, `the pill's tooltip is cut too (${title.length})`);
      const controls = await page.locator('header button').evaluateAll((buttons) =>
        buttons.map((b) => ({ name: b.title.slice(0, 40) || b.textContent.slice(0, 20), x: b.getBoundingClientRect().x, right: b.getBoundingClientRect().right })),
      );
      assert.ok(controls.length >= 12, 'the pill and the controls');
      for (const c of controls) assert.ok(c.x >= 0 && c.right <= width, `${width} px: ${c.name} in the window (${c.x}..${c.right})`);

      const card = await notice.boundingBox();
      assert.ok(card.width <= 400 && card.height <= height, `${width} px: the notice keeps its size (${card.width}x${card.height})`);
      for (const name of ['Close', /^Download /]) {
        await inside(notice.getByRole('button', { name }), window, `${width} px: the notice's ${name} in the window`);
        await inside(notice.getByRole('button', { name }), card, `${width} px: the notice's ${name} in its card`);
      }
      const shown = await notice.locator('.update-version').evaluate((el) => ({ length: el.textContent.length, ellipsis: getComputedStyle(el).textOverflow }));
      assert.ok(shown.length <= 4000, `the notice shows at most 4,000 characters of it (${shown.length})`);
      assert.equal(shown.ellipsis, 'ellipsis');
      await screenshot(page, 'update', `long-version-notice-${width}x${height}`);
    }
    await notice.getByRole('button', { name: 'Close' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.equal(await pill.count(), 0, 'closing the notice marks the release seen');
    await untilHeaderFree(page);
  });
});

describe('pictures of odd shapes and files that are no pictures', { skip: presenceSkip }, () => {
  const ADMIN = 'ola.odd@example.com';
  const PLUGINS = [
    ['Long Strip', 'com.odd.strip', solidPicture(4000, 10, [250, 250, 250])],
    ['Not A Picture', 'com.odd.broken', Buffer.from('this file is no picture at all')],
    ['Bright Face', 'com.odd.bright', solidPicture(640, 360, [255, 255, 255])],
  ];
  let session;
  let page;

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: ADMIN, password: 'odd-pictures-password' },
      settings: { permissionsOnboardingShown: true, viewMode: 'cards' },
      async prepare({ cloud, here }) {
        await cloud.submitInventory(here, PLUGINS.map(([name, bundle]) => ({ name, vendor: 'Odd Shapes', categories: ['Utility'], bundle_identifier: bundle })));
        for (const [, bundle, bytes] of PLUGINS) await cloud.uploadImage(bundle, bytes);
      },
      signedIn: true,
    });
    page = session.page;
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  it('shows the placeholder for a file that is no picture, in the cards and the rows', async () => {
    const card = page.getByTestId('plugin-card').filter({ hasText: 'Not A Picture' });
    await card.getByRole('img', { name: 'No image' }).waitFor({ timeout: 30000 });
    await until(
      () => page.getByTestId('plugin-card').locator('img').evaluateAll((imgs) => imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0)),
      'the two pictures that are pictures',
    );
    assert.equal(await card.locator('img').count(), 0, 'no broken picture');
    await screenshot(page, 'library', 'cards-odd-pictures-1440x900');
    await page.setViewportSize({ width: 800, height: 600 });
    await screenshot(page, 'library', 'cards-odd-pictures-800x600');
    await page.getByTitle('List view').click();
    const row = page.getByTestId('plugin-row').filter({ hasText: 'Not A Picture' });
    await row.getByRole('img', { name: 'No image' }).waitFor();
    assert.equal(await row.locator('img').count(), 0);
    await page.getByTitle('Card view').click();
  });

  it("keeps the details preview of a 4000x10 strip usable, with the administrator's Replace button", async () => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.getByTestId('plugin-card').filter({ hasText: 'Long Strip' }).click();
      const panel = page.getByRole('dialog', { name: 'Long Strip' });
      const preview = panel.locator('.image-preview');
      await until(() => preview.locator('img').evaluate((i) => i.complete && i.naturalWidth === 4000), 'the strip in the preview', 30000);
      await preview.scrollIntoViewIfNeeded();
      const box = await preview.boundingBox();
      assert.ok(box.height >= 160, `${width} px: the preview is ${box.height} px high`);
      await inside(panel.getByRole('button', { name: 'Replace' }), box, `${width} px: Replace over the preview`);
      await screenshot(page, 'details', `strip-picture-${width}x${height}`);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });

      await page.getByTestId('plugin-card').filter({ hasText: 'Not A Picture' }).click();
      const broken = page.getByRole('dialog', { name: 'Not A Picture' });
      await broken.locator('.image-preview').getByRole('img', { name: 'No image' }).waitFor();
      assert.equal(await broken.locator('.image-preview img').count(), 0, 'no broken picture in the preview');
      await broken.locator('.image-preview').scrollIntoViewIfNeeded();
      await inside(broken.getByRole('button', { name: 'Replace' }), await broken.locator('.image-preview').boundingBox(), `${width} px: Replace over the failed preview`);
      await screenshot(page, 'details', `no-picture-file-${width}x${height}`);
      await page.keyboard.press('Escape');
      await broken.waitFor({ state: 'detached' });
    }
  });

  it('gives the status badges a backing over bright catalog pictures', async () => {
    await page.getByTitle('Admin: Plugin Catalog').click();
    await page.getByRole('tab', { name: 'All', exact: true }).click();
    await page.getByTestId('AdminCatalogView').getByRole('button', { name: 'Card view' }).click();
    const cards = page.getByTestId('catalog-card');
    await until(async () => (await cards.count()) === PLUGINS.length, 'the catalog cards');
    const badge = cards.filter({ hasText: 'Bright Face' }).getByTestId('status-badge');
    assert.match(await badge.evaluate((b) => getComputedStyle(b).backgroundImage + ' ' + getComputedStyle(b).backgroundColor), /gradient.*rgba\(15, 17, 23, 0\.78\)/);
    await until(async () => (await cards.filter({ hasText: 'Not A Picture' }).locator('img').count()) === 0, 'no broken picture in the catalog');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await screenshot(page, 'catalog', `cards-odd-pictures-${width}x${height}`);
    }
    await page.getByTitle('Admin: Plugin Catalog').click();
  });

  it("shows the placeholder in a chain item's preview for a file that is no picture", async () => {
    await page.getByTitle('FX Chains').click();
    const sidebar = page.getByTestId('ChainsSidebar');
    await sidebar.getByRole('button', { name: 'New chain' }).click();
    await sidebar.getByPlaceholder('Chain name…').fill('Odd pictures');
    await sidebar.getByPlaceholder('Chain name…').press('Enter');
    const editor = page.getByTestId('ChainEditor');
    await editor.getByRole('button', { name: 'Add plugin' }).click();
    await page.getByRole('dialog', { name: 'Add FX plugin to chain' }).getByTestId('picker-row').filter({ hasText: 'Not A Picture' }).click();
    const card = page.getByTestId('chain-item-card').filter({ hasText: 'Not A Picture' });
    await card.getByText('Not A Picture').click();
    const panel = page.getByTestId('slide-panel');
    await panel.getByRole('img', { name: 'No image' }).waitFor({ timeout: 30000 });
    assert.equal(await panel.locator('img').count(), 0, 'no broken picture in the preview');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await screenshot(page, 'chains', `item-panel-no-picture-file-${width}x${height}`);
    }
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });
});

describe('the card grid of 10,000 plug-ins in a window that narrows', { skip: presenceSkip }, () => {
  const COUNT = 10000;
  const name = (i) => `Card ${String(i).padStart(5, '0')}`;
  let session;
  let page;

  before(async () => {
    session = await startSession({
      account: { email: 'tess.tenthousand@example.com', password: 'ten-thousand-password' },
      settings: { permissionsOnboardingShown: true, viewMode: 'cards' },
      async prepare({ cloud, here }) {
        await cloud.submitInventory(
          here,
          Array.from({ length: COUNT }, (_, i) => ({ name: name(i), vendor: 'Grid Makers', version: '1.0', categories: ['Utility'], bundle_identifier: `com.grid.c${i}` })),
        );
      },
      viewport: { width: 1440, height: 900 },
      signedIn: true,
    });
    page = session.page;
    page.setDefaultTimeout(20000);
  });

  after(() => session?.stop());

  /** The number of the first card whose box reaches into the list's visible part. */
  const firstShown = () =>
    page.getByTestId('plugin-list').evaluate((list) => {
      const top = list.getBoundingClientRect().top;
      const shown = [...list.querySelectorAll('[data-testid="plugin-card"]')]
        .filter((c) => c.getBoundingClientRect().bottom > top + 1)
        .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top || a.getBoundingClientRect().left - b.getBoundingClientRect().left);
      return Number(shown[0].querySelector('[data-testid="plugin-name"]').textContent.replace(/\D/g, ''));
    });

  it('keeps the first card in view when the columns change', async () => {
    await until(async () => (await page.getByTestId('result-count').textContent()) === '10000 plugins', 'the library');
    await page.getByTestId('plugin-list').evaluate((list) => {
      list.scrollTop = list.scrollHeight * 0.4;
    });
    await page.waitForTimeout(500);
    let before = await firstShown();
    assert.ok(before > 1000, `scrolled down to card ${before}`);
    for (const [width, height] of [
      [1100, 900],
      [800, 600],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(600);
      const after = await firstShown();
      const columns = await page.locator('.plugin-list-line').first().evaluate((line) => line.children.length);
      assert.ok(Math.abs(after - before) < columns + 3, `${width} px: card ${after} first in view, was ${before} (${columns} columns)`);
      await screenshot(page, 'library', `cards-10000-narrowed-${width}x${height}`);
      before = after;
    }
  });
});

describe('long words in error lines, and the delete confirmation in Linux words', { skip: presenceSkip }, () => {
  const ADMIN = 'lena.longword@example.com';
  const PASSWORD = 'long-word-password';
  const LONG_WORD = `https://api.varnoth.example/${'v1/accounts/plugins/com.acme.'.repeat(12)}unreachable`;
  let session;
  let page;

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: ADMIN, password: PASSWORD },
      settings: { permissionsOnboardingShown: true },
      expectedLogs: /^\[chains\]|Failed to load resource/,
      async prepare({ cloud, here }) {
        await cloud.submitInventory(here, HERE);
      },
      signedIn: true,
    });
    page = session.page;
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  /** The error line's box lies inside `box` (an element's) and the window at each size. */
  async function wrapsInside(line, container, screen, state) {
    await line.waitFor();
    assert.match(await line.textContent(), /unreachable/);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const box = await line.boundingBox();
      const outer = await container.boundingBox();
      assert.ok(box.x >= outer.x - 0.5 && box.x + box.width <= outer.x + outer.width + 0.5, `${width} px: the ${state} error (${box.x}..${box.x + box.width}) in its box (${outer.x}..${outer.x + outer.width})`);
      assert.ok(box.x + box.width <= width, `${width} px: the ${state} error in the window`);
      assert.ok(await line.evaluate((el) => el.scrollWidth <= el.clientWidth + 1), `${width} px: the ${state} error wraps`);
      await screenshot(page, screen, `${state}-long-error-${width}x${height}`);
    }
  }

  it("lists the Linux face's formats in the delete confirmation", async () => {
    await page.getByTestId('plugin-row').filter({ hasText: 'Plain Gate' }).click();
    const panel = page.getByRole('dialog', { name: 'Plain Gate' });
    await panel.getByText('Delete plugin from this machine').click();
    const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
    const message = await confirm.getByText(/^Files for "Plain Gate" in every format/).textContent();
    assert.match(message, / in every format \(\.vst3, \.clap, \.so\) will be moved to the Trash/);
    assert.doesNotMatch(message, /\.component|\.aaxplugin/);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await screenshot(page, 'details', `delete-confirmation-linux-${width}x${height}`);
    }
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });

  it("wraps a long word in the new chain form's error", async () => {
    await page.getByTitle('FX Chains').click();
    const sidebar = page.getByTestId('ChainsSidebar');
    await sidebar.getByRole('button', { name: 'New chain' }).click();
    await sidebar.getByPlaceholder('Chain name…').fill('Vocals');
    await session.standin.control.fault({ method: 'POST', path: '/chains', status: 502, body: JSON.stringify({ error: LONG_WORD }), times: 1 });
    await sidebar.getByRole('button', { name: 'Create' }).click();
    await wrapsInside(sidebar.getByRole('alert'), sidebar, 'chains', 'new-chain');
    await page.getByTitle('Close Chains').click();
  });

  it("wraps a long word in the catalog's error", async () => {
    await session.standin.control.fault({ method: 'GET', path: '/admin/catalog', status: 502, body: JSON.stringify({ error: LONG_WORD }), times: 1 });
    await page.getByTitle('Admin: Plugin Catalog').click();
    const view = page.getByTestId('AdminCatalogView');
    await wrapsInside(view.locator('.catalog-error'), view, 'catalog', 'list');
    await page.getByTitle('Admin: Plugin Catalog').click();
  });

  it("wraps a long word in the sign-in card's error", async () => {
    await untilHeaderFree(page);
    await page.getByTitle(`Logout (${ADMIN})`).click();
    await page.getByRole('dialog', { name: 'Sign out?' }).getByRole('button', { name: 'Sign out' }).click();
    const card = page.getByTestId('auth-card');
    await card.waitFor();
    await session.standin.control.fault({ method: 'POST', path: '/auth/login', status: 401, body: JSON.stringify({ error: LONG_WORD }), times: 1 });
    await page.getByPlaceholder('Email').fill(ADMIN);
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByPlaceholder('Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await wrapsInside(card.getByRole('alert'), card, 'auth', 'sign-in');
  });
});
