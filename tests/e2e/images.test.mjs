// Catalog images through the page against the real back end and the cloud stand-in: a plug-in
// whose catalog entry has a picture shows the "Syncing image" placeholder until the back end
// has downloaded it, then the picture from the local image cache (never from the service
// itself); a refused download is not retried, and a cached picture is not fetched again.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { registerAccount } from './cloud.mjs';
import { screenshot, startSession, until } from './harness.mjs';
import { pluginPicture } from './picture.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'pia.pictures@example.com';
const ADMIN = 'catalog.admin@example.com';
const PASSWORD = 'pictures-password';
const DOWNLOAD_DELAY_MS = 2500;

describe('catalog images through the page', { skip: presenceSkip }, () => {
  let session;
  let page;
  let imageUrl;

  const row = (name) => page.getByTestId('plugin-row').filter({ has: page.getByText(name, { exact: true }) });

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: EMAIL, password: PASSWORD },
      settings: { permissionsOnboardingShown: true },
      async prepare({ standin, cloud, here }) {
        await cloud.submitInventory(here, [
          { name: 'Space Verb', vendor: 'Acme Audio', categories: ['Reverb'], bundle_identifier: 'com.acme.spaceverb' },
          { name: 'Tape Echo', vendor: 'Acme Audio', categories: ['Delay'], bundle_identifier: 'com.acme.tapeecho' },
        ]);
        // The catalog's administrator gives Space Verb a picture; Tape Echo has none.
        const admin = await registerAccount(standin, ADMIN, 'administrator-password');
        imageUrl = await admin.uploadImage('com.acme.spaceverb', pluginPicture());
        // Until the test lets it, the service refuses to hand the picture out, so the rows'
        // look-ups (and the prefetch after the sync) find nothing and the placeholders stay.
        await standin.control.fault({ method: 'GET', path: new URL(imageUrl).pathname, status: 503, body: '{"error":"busy"}' });
      },
    });
    page = session.page;
    page.setDefaultTimeout(15000);
    await row('Space Verb').waitFor({ timeout: 30000 });
  });

  after(() => session?.stop());

  it('shows "Syncing image" while the picture downloads, then the cached picture', async () => {
    // The row's small ring, and no picture icon, while nothing is cached; Tape Echo has the icon.
    await until(
      async () => (await session.standin.control.requests()).some((r) => r.target === new URL(imageUrl).pathname),
      "the rows' refused download",
    );
    assert.equal(await row('Space Verb').getByLabel('No image').count(), 0);
    assert.equal(await row('Space Verb').locator('img').count(), 0);
    assert.equal(await row('Tape Echo').getByLabel('No image').count(), 1);
    await screenshot(page, 'library', 'syncing-image');

    // The panel asks again; the service now hands the picture out, slowly.
    await session.standin.control.clearFaults();
    await session.standin.control.fault({ method: 'GET', path: new URL(imageUrl).pathname, delay_ms: DOWNLOAD_DELAY_MS });
    await row('Space Verb').getByText('Space Verb', { exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Space Verb' });
    await panel.getByText('Syncing image').waitFor();
    assert.ok(await panel.getByText('Downloading the image from the cloud for offline use. This only needs to happen once.').isVisible());
    await screenshot(page, 'details', 'syncing-image');

    const picture = panel.getByRole('img', { name: 'Space Verb' });
    await picture.waitFor({ timeout: DOWNLOAD_DELAY_MS * 4 });
    await until(() => picture.evaluate((img) => img.complete && img.naturalWidth === 640), 'the picture to load');
    const src = await picture.getAttribute('src');
    assert.match(src, /^\/images\//, 'shown from the local image cache');
    assert.ok(!src.includes(new URL(imageUrl).host), src);
    assert.equal(await panel.getByText('Syncing image').count(), 0);
    await screenshot(page, 'details', 'cached-image');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(session.unexpectedErrors(), []);
  });

  it('keeps the picture in the data folder, so the next opening shows it at once in the row', async () => {
    const images = join(session.data.path, 'com.Varnoth.desktop', 'images');
    assert.ok(existsSync(images) && readdirSync(images).length === 1, `one cached file in ${images}`);
    await session.standin.control.clearRequests();
    await page.reload();
    const thumbnail = row('Space Verb').locator('img');
    await thumbnail.waitFor();
    assert.match(await thumbnail.getAttribute('src'), /^\/images\//);
    await until(() => thumbnail.evaluate((img) => img.complete && img.naturalWidth === 640), 'the thumbnail to load');
    await screenshot(page, 'library', 'cached-image');
    const asked = (await session.standin.control.requests()).filter((r) => r.target.startsWith('/catalog-images/'));
    assert.deepEqual(asked, [], 'the cached picture is not downloaded again');
  });
});
