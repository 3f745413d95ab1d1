// The page's layers in a real browser: what lies on top while a synchronisation runs, and the
// quick sign-up that tests of later screens start from.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, startSession, untilHeaderFree, untilSignedIn } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'layers@example.com';

describe('layers of the main layout', { skip: presenceSkip }, () => {
  let session;
  let standin;
  let tab;

  before(async () => {
    // The permissions notice has been seen, so nothing else covers the layout.
    session = await startSession({ account: { email: EMAIL, password: 'layers-password' }, settings: { permissionsOnboardingShown: true } });
    ({ standin, tab } = session);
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
});
