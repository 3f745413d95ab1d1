// Settings, the first-run permissions notice and the update notice, through the page against the
// real back end and the cloud stand-in, as a new user meets them: on Linux (Chromium's own user
// agent), which has no permissions to tell of, and on macOS (its web view's user agent).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cloudAccount } from './cloud.mjs';
import { MAC_USER_AGENT, invokeBridge, screenshot, signIn, signUp, startSession, until, untilHeaderFree } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'sam.settings@example.com';
const PASSWORD = 'settings-password';
const FIRST_RELEASE = '2026-01-01T00:00:00.000Z';
const NEW_RELEASE = { version: '0.2.0', downloadUrl: 'https://varnoth.example/download/0.2.0', uploadedAt: '2026-06-01T08:30:00.000Z' };

describe('settings and notices through the page', { skip: presenceSkip }, () => {
  let session;
  let data;
  let standin;
  let backend;
  let browser;
  let tab;
  let cloud;
  let here;
  let studioId;

  const settingsFile = () => JSON.parse(readFileSync(join(data.path, 'com.Varnoth.desktop', 'settings.json'), 'utf8'));
  const page = () => tab.page;
  const mainLayout = () => page().getByTestId('main-layout');

  // This machine has no plug-ins of its own here, so every start scans it first; the scan and
  // its summary are let go before the notices are looked at.
  async function reload() {
    await page().reload();
    await mainLayout().waitFor({ timeout: 20000 });
    // This machine has no plug-ins, so every start scans it and ends with the scan's summary.
    const summary = page().getByRole('dialog', { name: 'Scan Complete' });
    await summary.waitFor({ timeout: 20000 });
    await summary.getByRole('button', { name: 'Done' }).click();
    await summary.waitFor({ state: 'detached' });
  }

  // The open view survives a sign-out, so the settings may already show.
  async function openSettings() {
    await untilHeaderFree(page());
    if (await page().getByRole('heading', { name: 'Settings' }).count()) return;
    await page().getByTitle('Settings', { exact: true }).click();
    await page().getByRole('heading', { name: 'Settings' }).waitFor();
  }

  const machineRow = (name) => page().getByTestId('machine-row').filter({ hasText: name });

  before(async () => {
    session = await startSession();
    ({ data, standin, backend, browser, tab } = session);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(backend.url).origin });
  });

  after(() => session?.stop());

  it('meets a new user on Linux with no permissions notice, no update notice and settings without macOS texts', async () => {
    await signUp(page(), standin, EMAIL, PASSWORD);
    // The first check only remembers the release that is current.
    await until(() => settingsFile().lastSeenReleaseAt === FIRST_RELEASE, 'the current release to be stored');
    await until(async () => !(await page().getByTestId('ScanProgressModal').count()), 'the first scan to end', 20000);
    await openSettings();
    assert.deepEqual(await page().getByRole('heading', { level: 2 }).allTextContents(), ['Clipboard', 'Machines']);
    for (const text of ['macOS', 'Permissions', 'System Settings', 'Welcome to Varnoth', 'New version available']) {
      assert.equal(await page().getByText(text).count(), 0, text);
    }
    assert.doesNotMatch(await page().locator('body').innerText(), /macOS|System Settings|\/Library\//);
    assert.equal(settingsFile().permissionsOnboardingShown, false);
    await screenshot(page(), 'settings', 'linux');
  });

  it('announces a newer release after a reload, with its pill, until it is closed', async () => {
    await standin.control.release(NEW_RELEASE);
    await reload();
    const notice = page().getByRole('dialog', { name: 'New version available' });
    await notice.waitFor();
    assert.match(await notice.textContent(), /Varnoth 0\.2\.0 is ready to download\./);
    assert.equal(await page().getByTitle('Update available: 0.2.0').count(), 1);
    await screenshot(page(), 'update', 'notice');

    await notice.getByRole('button', { name: 'Close' }).click();
    await until(() => settingsFile().lastSeenReleaseAt === NEW_RELEASE.uploadedAt, 'the release to be stored as seen');
    assert.equal(await page().getByTitle('Update available: 0.2.0').count(), 0);
    assert.equal(settingsFile().permissionsOnboardingShown, false);

    await reload();
    await page().waitForTimeout(500);
    assert.equal(await page().getByText('New version available').count(), 0);
    assert.equal(await page().getByTitle('Update available: 0.2.0').count(), 0);
  });

  it('keeps the clipboard switch and format on the account, one field per request', async () => {
    await openSettings();
    await screenshot(page(), 'settings', 'view');
    await standin.control.clearRequests();
    const toggle = page().getByRole('switch', { name: 'Auto-copy on open' });
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    assert.equal(await page().getByText('Copy format').count(), 1);

    await toggle.click();
    await page().getByText('Copy format').waitFor({ state: 'detached' });
    await toggle.click();
    await page().getByRole('button', { name: 'Plugin name' }).click();
    await toggle.click();
    const patches = async () =>
      (await standin.control.requests()).filter((r) => r.method === 'PATCH' && r.target === '/profile/settings').map((r) => JSON.parse(r.body));
    await until(async () => (await patches()).length === 4, 'four preference requests');
    assert.deepEqual(await patches(), [
      { clipboardEnabled: false },
      { clipboardEnabled: true },
      { clipboardFormat: 'name' },
      { clipboardEnabled: false },
    ]);
    await screenshot(page(), 'settings', 'copy-off');

    await reload();
    await openSettings();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');

    await untilHeaderFree(page());
    await page().getByTitle(`Logout (${EMAIL})`).click();
    await page().getByRole('dialog', { name: 'Sign out?' }).getByRole('button', { name: 'Sign out' }).click();
    await page().getByTestId('auth-card').waitFor();
    await signIn(page(), EMAIL, PASSWORD);
    await mainLayout().waitFor({ timeout: 20000 });
    await until(async () => !(await page().getByTestId('loading-overlay').count()), 'the sync to end', 20000);
    await openSettings();
    await until(async () => (await toggle.getAttribute('aria-checked')) === 'false', 'the stored switch');
    await toggle.click();
    assert.equal(await page().getByRole('button', { name: 'Plugin name', pressed: true }).count(), 1);
  });

  it('copies a machine effect list to the clipboard, grouped by category', async () => {
    cloud = await cloudAccount(standin, EMAIL, PASSWORD);
    const [name, model] = await invokeBridge(backend, 'get_current_machine_info');
    here = { name, model };
    await cloud.submitInventory(here, [
      { name: 'Zeta', vendor: 'Acme', version: '1.0', categories: ['Delay'], bundle_identifier: 'com.e2e.zeta' },
      { name: 'Alpha', version: '2.0', categories: ['Delay'], bundle_identifier: 'com.e2e.alpha' },
      { name: 'Verb', version: '1.0', categories: [], bundle_identifier: 'com.e2e.verb' },
      { name: 'Grand', vendor: 'Keys', version: '1.0', type: 'instrument', bundle_identifier: 'com.e2e.grand' },
    ]);
    studioId = await cloud.submitInventory({ name: 'E2E Studio', model: 'Mac14,13' }, [{ name: 'Verb', version: '1.1', bundle_identifier: 'com.e2e.verb' }]);
    await untilHeaderFree(page());
    await page().getByRole('button', { name: 'Sync' }).click();
    await until(async () => (await page().getByTestId('machine-row').count()) === 2, 'both machines');
    assert.match(await machineRow(name).textContent(), /4 plugins/);
    assert.match(await machineRow('E2E Studio').textContent(), /1 plugin$/);

    await page().bringToFront();
    await machineRow(name).getByTitle('Copy FX plugin list grouped by categories (for AI)').click();
    await until(async () => (await page().evaluate(() => navigator.clipboard.readText())) !== '', 'the copied list');
    assert.equal(await page().evaluate(() => navigator.clipboard.readText()), '- Delay: Alpha, Zeta (Acme)\n- Other: Verb');
    await screenshot(page(), 'settings', 'copied');
  });

  it('shows a refused removal in the dialog, then removes the other machine', async () => {
    const studioRow = machineRow('E2E Studio');
    await studioRow.getByTitle('Delete machine "E2E Studio"').click();
    const dialog = page().getByRole('dialog', { name: 'Delete machine?' });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Machine "E2E Studio \/ Mac14,13" and all its installations \(1\) will be deleted permanently\./);
    await screenshot(page(), 'settings', 'remove-dialog');

    await standin.control.fault({ method: 'DELETE', path: `/machines/${studioId}`, status: 409, body: '{"error":"Machine is being scanned"}', times: 1 });
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByText('Machine is being scanned').waitFor();
    await screenshot(page(), 'settings', 'remove-refused');

    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await studioRow.count()) === 0, 'the removed machine to leave the list', 20000);
    assert.equal(await page().getByTestId('machine-row').count(), 1);
  });

  it('removing this machine registers it again with no plug-ins and starts no scan', async () => {
    tab.alerts.length = 0;
    await machineRow(here.name).getByTitle(`Delete machine "${here.name}"`).click();
    await page().getByRole('dialog', { name: 'Delete machine?' }).getByRole('button', { name: 'Delete' }).click();
    await until(async () => /0 plugins/.test((await machineRow(here.name).textContent()) ?? ''), 'this machine without plug-ins', 20000);
    await until(async () => !(await page().getByTestId('loading-overlay').count()), 'the sync to end', 20000);
    await page().waitForTimeout(1000);
    assert.equal(await page().getByTestId('ScanProgressModal').count(), 0);
    assert.deepEqual(tab.alerts, []);
    assert.equal(await machineRow(here.name).getByTitle('This machine').count(), 1);
    await screenshot(page(), 'settings', 'this-machine-registered');
  });
});

describe('the permissions notice and section on macOS', { skip: presenceSkip }, () => {
  let session;
  const page = () => session.page;
  const settingsFile = () => JSON.parse(readFileSync(join(session.data.path, 'com.Varnoth.desktop', 'settings.json'), 'utf8'));

  before(async () => {
    session = await startSession({ userAgent: MAC_USER_AGENT });
  });

  after(() => session?.stop());

  it('shows the notice once on a fresh data folder, and the permissions in the settings', async () => {
    await signUp(page(), session.standin, 'mac.settings@example.com', PASSWORD);
    const notice = page().getByRole('dialog', { name: 'Welcome to Varnoth' });
    await notice.waitFor();
    assert.equal(await notice.getByText('App Management').count(), 1);
    assert.equal(await notice.getByRole('button', { name: 'Open in System Settings' }).count(), 2);
    await until(async () => !(await page().getByTestId('ScanProgressModal').count()), 'the first scan to end', 20000);
    await screenshot(page(), 'onboarding', 'notice');

    await until(() => settingsFile().lastSeenReleaseAt === FIRST_RELEASE, 'the current release to be stored');
    const before = settingsFile();
    await notice.getByRole('button', { name: 'Got it' }).click();
    await until(() => settingsFile().permissionsOnboardingShown === true, 'the notice to be stored as shown');
    assert.deepEqual(settingsFile(), { ...before, permissionsOnboardingShown: true });

    await page().reload();
    await page().getByTestId('main-layout').waitFor({ timeout: 20000 });
    await untilHeaderFree(page());
    assert.equal(await page().getByText('Welcome to Varnoth').count(), 0);
    await page().getByTitle('Settings', { exact: true }).click();
    await page().getByRole('heading', { name: 'Permissions (macOS)' }).waitFor();
    assert.equal(await page().getByRole('button', { name: 'Open in System Settings' }).count(), 2);
    await screenshot(page(), 'settings', 'macos');
  });
});
