// Catalog moderation through the page, against the real back end and the cloud stand-in with
// an administrator account: the status tabs, both layouts, paging as the list scrolls, the
// detail panel with uploads (file chooser, paste), approval, rejection and generation, the same
// media from the library's details panel, and "Access Denied" for an account of the plain role.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { repoRoot, screenshot, signUp, startSession, until, untilSignedIn } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const ADMIN = 'catalog.admin@example.com';
const CHOSEN_IMAGE = join(repoRoot, 'icons', '128x128@2x.png');
const PASTED_IMAGE = join(repoRoot, 'icons', '128x128.png');
// What the page logs when an upload is refused (the test refuses one on purpose).
const EXPECTED_LOGS = /^\[admin upload\] failed:/;

const fx = (name, vendor, categories, bundle) => ({ name, vendor, type: 'fx', categories, bundle_identifier: bundle });
// 87 catalog entries, in this order: three named ones, then fillers.
const PLUGINS = [
  fx('Space Verb', 'Acme Audio', ['Reverb'], 'com.acme.spaceverb'),
  fx('Tape Echo', 'Acme Audio', ['Delay'], 'com.acme.tapeecho'),
  fx('Glue Comp', 'Bus Works', ['Dynamics'], 'com.busworks.glue'),
  ...Array.from({ length: 84 }, (_, i) => fx(`Filler ${String(i + 4).padStart(2, '0')}`, 'Filler Co', ['Utility'], `com.filler.f${i + 4}`)),
];

/** Pastes an image file into the page as the system clipboard would. */
async function pasteImage(page, path) {
  await page.evaluate((bytes) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], 'clip.png', { type: 'image/png' }));
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [...readFileSync(path)]);
}

describe('catalog moderation through the page', { skip: presenceSkip }, () => {
  let session;
  let page;

  const rows = () => page.getByTestId('catalog-row');
  const row = (name) => rows().filter({ hasText: name });
  const panel = () => page.getByTestId('slide-panel');
  const panelBadge = () => panel().getByTestId('status-badge');
  const catalogRequests = async () =>
    (await session.standin.control.requests()).filter((r) => r.target.startsWith('/admin/catalog')).map((r) => `${r.method} ${r.target}`);
  const query = (target) => Object.fromEntries(new URL(target.split(' ')[1], 'http://x').searchParams);
  const tab = (label) => page.getByRole('tab', { name: label, exact: true });

  async function closePanel() {
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
  }

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: ADMIN, password: 'catalog-password' },
      settings: { permissionsOnboardingShown: true },
      prepare: (s) => s.cloud.submitInventory(s.here, PLUGINS),
      signedIn: true,
      expectedLogs: EXPECTED_LOGS,
    });
    page = session.page;
    page.setDefaultTimeout(10000);
  });

  after(async () => {
    await session?.stop();
  });

  it('lists the pending entries by 50 and loads the rest as the list scrolls', async () => {
    await session.standin.control.clearRequests();
    await page.getByTitle('Admin: Plugin Catalog').click();
    await until(async () => (await rows().count()) === 50, 'the first page');
    assert.deepEqual((await rows().first().innerText()).split('\n').slice(0, 2), ['Space Verb', 'Acme Audio']);
    assert.match(await rows().first().innerText(), /[A-Z][a-z]{2} \d{1,2}, \d{4}/);
    await screenshot(page, 'catalog', 'rows');
    await rows().last().scrollIntoViewIfNeeded();
    await page.getByTestId('catalog-more-marker').scrollIntoViewIfNeeded();
    await page.getByText('87 plugins total').waitFor();
    assert.equal(await rows().count(), 87);
    const pages = (await catalogRequests()).map(query);
    assert.deepEqual(pages, [
      { status: 'PENDING', limit: '50', offset: '0', orderBy: 'oldest' },
      { status: 'PENDING', limit: '50', offset: '50', orderBy: 'oldest' },
    ]);
  });

  it('shows each tab with its empty state, "All" without a status, and the card layout', async () => {
    await session.standin.control.clearRequests();
    await tab('Approved').click();
    await page.getByText('No approved plugins').waitFor();
    assert.ok(await page.getByText('No plugins are waiting for a description.').isVisible());
    await screenshot(page, 'catalog', 'empty');
    await tab('All').click();
    await until(async () => (await rows().count()) === 50, 'the first page of all entries');
    assert.deepEqual((await catalogRequests()).map(query), [
      { status: 'APPROVED', limit: '50', offset: '0', orderBy: 'oldest' },
      { limit: '50', offset: '0', orderBy: 'oldest' },
    ]);
    await page.getByTestId('AdminCatalogView').getByRole('button', { name: 'Card view' }).click();
    await until(async () => (await page.getByTestId('catalog-card').count()) === 50, 'the cards');
    await screenshot(page, 'catalog', 'cards');
    await page.getByTestId('AdminCatalogView').getByRole('button', { name: 'List view' }).click();
    await tab('Pending').click();
    await until(async () => (await rows().count()) === 50, 'the pending entries again');
  });

  it('uploads through the file chooser when the clipboard cannot be read, then generates; badges follow', async () => {
    await row('Space Verb').click();
    await panel().waitFor();
    assert.equal(await panelBadge().innerText(), 'PENDING');
    const approve = panel().getByRole('button', { name: 'Approve' });
    assert.equal(await approve.isDisabled(), true);
    assert.equal(await approve.getAttribute('title'), 'Upload an image first');
    assert.equal(await panel().getByRole('button', { name: 'Reject' }).isEnabled(), true);
    await screenshot(page, 'catalog', 'detail');

    await session.standin.control.fault({ method: 'POST', path: '/admin/catalog/com.acme.spaceverb/image', delay_ms: 1500, times: 1 });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), panel().getByText('Click or press Ctrl+V to paste image').click()]);
    await chooser.setFiles(CHOSEN_IMAGE);
    await panel().getByText('Uploading…').waitFor();
    await screenshot(page, 'catalog', 'uploading');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(400);
    assert.equal(await panel().count(), 1, 'the panel stays open while the image uploads');
    await panel().getByRole('img', { name: 'Space Verb' }).waitFor();
    assert.equal(await panelBadge().innerText(), 'APPROVED');
    assert.equal(await row('Space Verb').getByTestId('status-badge').innerText(), 'APPROVED');
    const upload = (await session.standin.control.requests()).find((r) => r.target === '/admin/catalog/com.acme.spaceverb/image');
    assert.match(JSON.stringify(upload.headers), /multipart\/form-data/i);

    await panel().getByRole('button', { name: 'Generate description' }).click();
    await panel().getByText('Space Verb by Acme Audio, a plug-in for Reverb.').waitFor();
    assert.equal(await panelBadge().innerText(), 'SUCCESS');
    assert.equal(await panel().getByRole('button', { name: /^(Approve|Reject)$/ }).count(), 0);
    assert.equal(await panel().getByRole('button', { name: 'Regenerate' }).count(), 1);
    assert.equal(await row('Space Verb').getByTestId('status-badge').innerText(), 'SUCCESS');
    await closePanel();
  });

  it('uploads a pasted image after a refused one, rejects and approves; the entry moves tabs after a refresh', async () => {
    await row('Tape Echo').click();
    await panel().waitFor();
    await session.standin.control.fault({
      method: 'POST',
      path: '/admin/catalog/com.acme.tapeecho/image',
      status: 500,
      body: '{"error":"storage is full"}',
      times: 1,
    });
    await pasteImage(page, PASTED_IMAGE);
    await panel().getByText(/^Upload failed: .*storage is full/).waitFor();
    assert.equal(await panelBadge().innerText(), 'PENDING');
    await pasteImage(page, PASTED_IMAGE);
    await panel().getByRole('img', { name: 'Tape Echo' }).waitFor();
    assert.equal(await panelBadge().innerText(), 'APPROVED');

    await panel().getByRole('button', { name: 'Reject' }).click();
    await until(async () => (await panelBadge().innerText()) === 'REJECTED', 'the rejection');
    assert.equal(await row('Tape Echo').getByTestId('status-badge').innerText(), 'REJECTED');
    await panel().getByRole('button', { name: 'Approve' }).click();
    await until(async () => (await panelBadge().innerText()) === 'APPROVED', 'the approval');
    await closePanel();
    assert.equal(await row('Tape Echo').count(), 1, 'an updated entry stays listed until the next first page');

    await page.getByTestId('AdminCatalogView').getByRole('button', { name: 'Refresh' }).click();
    await until(async () => (await rows().count()) === 50 && (await row('Tape Echo').count()) === 0, 'the refreshed pending list');
    await tab('Approved').click();
    await row('Tape Echo').waitFor();
    assert.equal(await rows().count(), 1);
    assert.equal(await row('Tape Echo').getByTestId('status-badge').innerText(), 'APPROVED');
  });

  it("an administrator adds an image and a description from the library's details panel; the library shows the image", async () => {
    await page.getByTitle('Admin: Plugin Catalog').click();
    const libraryRow = page.getByTestId('plugin-row').filter({ has: page.getByText('Glue Comp', { exact: true }) });
    await libraryRow.click();
    await panel().waitFor();
    await panel().getByText('Click or press Ctrl+V to paste image').waitFor();
    await pasteImage(page, CHOSEN_IMAGE);
    await panel().getByRole('img', { name: 'Glue Comp' }).waitFor();
    await panel().getByRole('button', { name: 'Generate description' }).click();
    await panel().getByText('Glue Comp by Bus Works, a plug-in for Dynamics.').waitFor();
    await screenshot(page, 'details', 'admin-media');
    await closePanel();
    await libraryRow.locator('img').waitFor();
    await screenshot(page, 'library', 'catalog-image');
  });

  it('an account of the plain role sees "Access Denied" and sends nothing to the catalog', async () => {
    await page.getByTitle('Admin: Plugin Catalog').click();
    await rows().first().waitFor();
    await page.getByTitle(`Logout (${ADMIN})`).click();
    await page.getByRole('button', { name: 'Sign out', exact: true }).click();
    await page.getByPlaceholder('Email').waitFor();
    await session.standin.control.clearRequests();
    await signUp(page, session.standin, 'plain.user@example.com', 'plain-password');
    await untilSignedIn(page);
    await page.getByText('Access Denied').waitFor();
    assert.ok(await page.getByText('This section is only available to administrators.').isVisible());
    assert.equal(await page.getByTitle('Admin: Plugin Catalog').count(), 0);
    assert.deepEqual(await catalogRequests(), []);
    await screenshot(page, 'catalog', 'denied');
    assert.deepEqual(session.unexpectedErrors(), []);
  });
});
