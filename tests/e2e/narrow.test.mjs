// The window at its minimum size and at its restored one, through the page against the real back
// end and the cloud stand-in: every header control keeps its icon and its size (at 800 px the
// labels give way to the icons and stay the buttons' names), and the comparison keeps its
// machine columns and pull buttons in place beside a plug-in name of 10,000 characters, cut
// with an ellipsis. Presence is answered by the test, so the other machine is an online peer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { reloadSignedIn, screenshot, startSession } from './harness.mjs';
import { presenceSkip, showOnline } from './lan.mjs';

const ADMIN = 'nora.narrow@example.com';
const STUDIO = { name: 'Narrow Studio', model: 'Mac14,13' };
const LONG_NAME = 'Extremely Long Plugin Name '.repeat(371).slice(0, 10000);
const SIZES = [
  [800, 600],
  [1440, 900],
];
const LABELLED = ['Favorites', 'Manager', 'Chains', 'Sync', 'Scan'];

describe('a narrow window through the page', { skip: presenceSkip }, () => {
  let session;
  let page;
  let studioId;

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: ADMIN, password: 'narrow-password' },
      settings: { permissionsOnboardingShown: true },
      async prepare({ cloud, here }) {
        await cloud.submitInventory(here, [
          { name: LONG_NAME, version: '1.0', bundle_identifier: 'com.narrow.long' },
          { name: 'Echo', version: '2.0', bundle_identifier: 'com.narrow.echo' },
        ]);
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
          return { name: b.textContent || b.title, x: r.x, right: r.right, width: r.width, height: r.height, icon: Math.min(icon.width, icon.height) };
        }),
      );
      assert.equal(controls.length, 12, 'the layout toggle, four labelled buttons, the two parts of Scan, four icon buttons');
      let end = 0;
      for (const c of controls) {
        assert.ok(c.width >= 28 && c.height >= 28, `${width} px: ${c.name} is ${c.width}x${c.height}`);
        assert.ok(c.icon >= 14, `${width} px: the icon of ${c.name} is ${c.icon} px`);
        assert.ok(c.x >= end - 0.5 && c.right <= width, `${width} px: ${c.name} lies in the bar beside the others`);
        end = c.right;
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
});
