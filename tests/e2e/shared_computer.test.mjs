// Two accounts on one computer and one data folder, through the page on the Linux face: the
// first account signs up and its first scan reads the plug-ins; the second account signs up on
// the same computer after the first signed out. Its own first scan puts the same plug-ins under
// its own machine, and at no moment does the page show anything of the first account.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { vst3Bundle } from './bundles.mjs';
import { cloudAccount } from './cloud.mjs';
import { screenshot, signUp, startSession, until, untilHeaderFree } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const FIRST = 'first.user@example.com';
const SECOND = 'second.user@example.com';
const PASSWORD = 'shared-computer';
// Seen only by the first account: another of its machines, with a plug-in of its own.
const FIRST_ONLY = ['Studio Two', 'Only Mine'];

describe('two accounts on one computer', { skip: presenceSkip }, () => {
  let session;
  let page;

  const rowNames = () => page.getByTestId('plugin-row').getByTestId('plugin-name').allTextContents();
  const summary = () => page.getByRole('dialog', { name: 'Scan Complete' });

  async function firstScanSummary() {
    await summary().waitFor({ timeout: 30000 });
    return summary().getByTestId('total-in-db').textContent();
  }

  before(async () => {
    session = await startSession({
      dataPrefix: 'shared',
      settings: { permissionsOnboardingShown: true },
      prepare(s) {
        const vst3 = join(s.data.path, 'home', '.vst3');
        vst3Bundle(vst3, 'Warm Verb.vst3', 'Warm Verb', 'Fx|Reverb');
        vst3Bundle(vst3, 'Keys.vst3', 'Keys', 'Instrument');
        vst3Bundle(vst3, 'Tape.vst3', 'Tape', 'Fx|Delay');
      },
    });
    page = session.page;
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  it('reads the plug-ins for the first account, which also has another machine', async () => {
    await page.getByTestId('auth-card').waitFor();
    await signUp(page, session.standin, FIRST, PASSWORD);
    assert.equal(await firstScanSummary(), '3');
    await summary().getByRole('button', { name: 'Done' }).click();
    const first = await cloudAccount(session.standin, FIRST, PASSWORD);
    await first.submitInventory({ name: FIRST_ONLY[0], model: 'Tower' }, [{ name: FIRST_ONLY[1] }]);
    await page.getByRole('button', { name: 'Sync', exact: true }).click();
    await untilHeaderFree(page);
    await until(async () => (await page.locator('body').innerText()).includes(FIRST_ONLY[0]), 'the other machine');
    await page.getByTitle(`Logout (${FIRST})`).click();
    await page.getByRole('dialog', { name: 'Sign out?' }).getByRole('button', { name: 'Sign out' }).click();
    await page.getByTestId('auth-card').waitFor();
  });

  it('gives the second account its own library from its first scan on, and nothing of the first', async () => {
    // Watch every screen from the sign-up on: none may name the first account's machine or plug-in.
    let watching = true;
    const seen = [];
    const watch = (async () => {
      while (watching) {
        const text = await page.locator('body').innerText().catch(() => '');
        for (const name of FIRST_ONLY) if (text.includes(name)) seen.push(name);
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    try {
      await signUp(page, session.standin, SECOND, PASSWORD);
      assert.equal(await firstScanSummary(), '3', 'the second account holds the plug-ins on the server');
      await screenshot(page, 'scan', 'second-account');
      await summary().getByRole('button', { name: 'Done' }).click();
      await untilHeaderFree(page);
      assert.deepEqual((await rowNames()).sort(), ['Keys', 'Tape', 'Warm Verb']);
      // A restart of the page shows the second account's cached library, still nothing of the first.
      await page.reload();
      await page.getByTestId('main-layout').waitFor({ timeout: 20000 });
      await untilHeaderFree(page);
      assert.deepEqual((await rowNames()).sort(), ['Keys', 'Tape', 'Warm Verb']);
    } finally {
      watching = false;
      await watch;
    }
    assert.deepEqual(seen, []);
    assert.deepEqual(session.tab.alerts, []);
    assert.deepEqual(session.unexpectedErrors(), []);
  });
});
