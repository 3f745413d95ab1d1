// Scans and removals through the page against the real back end on the Linux face, with a
// plug-in tree under the back end's home folder: the first scan with its progress and summary,
// a cancelled scan, one deletion from the details panel and a bulk deletion with its progress.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { vst3Bundle } from './bundles.mjs';
import { screenshot, startSession, until } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'scan.user@example.com';
const PASSWORD = 'scanning-password';
// The server's refusal of one plug-in of the bulk deletion is logged.
const EXPECTED_LOGS = /^\[bulk-delete\] some failed:/;

describe('scans and removals through the page', { skip: presenceSkip }, () => {
  let session;
  let data;
  let standin;
  let tab;
  let page;
  let vst3;

  const count = () => page.getByTestId('result-count').textContent();
  const rowNames = () => page.getByTestId('plugin-row').getByTestId('plugin-name').allTextContents();
  const row = (name) => page.getByTestId('plugin-row').filter({ has: page.getByText(name, { exact: true }) });

  before(async () => {
    session = await startSession({
      dataPrefix: 'scan',
      account: { email: EMAIL, password: PASSWORD },
      // The first-run notice would lie under the scan's modal and wait there.
      settings: { permissionsOnboardingShown: true },
      expectedLogs: EXPECTED_LOGS,
      async prepare(s) {
        vst3 = join(s.data.path, 'home', '.vst3');
        vst3Bundle(vst3, 'Acme/Warm Verb.vst3', 'Warm Verb', 'Fx|Reverb');
        vst3Bundle(vst3, 'Keys.vst3', 'Keys', 'Instrument');
        vst3Bundle(vst3, 'Tape.vst3', 'Tape', 'Fx|Delay');
        vst3Bundle(vst3, 'Comp.vst3', 'Comp', 'Fx|Dynamics');
        vst3Bundle(vst3, 'Gate.vst3', 'Gate', 'Fx|Dynamics');
        vst3Bundle(vst3, 'Odd.vst3', 'Odd', 'Tools');
        vst3Bundle(vst3, 'Broken.vst3', 'Broken', null);
        // Holds the submissions (the registration of this machine, then the first scan's) long
        // enough to see the scan's step.
        await s.standin.control.fault({ method: 'POST', path: '/plugins/scan-submit', delay_ms: 2500, times: 2 });
      },
    });
    ({ data, standin, tab, page } = session);
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  it('runs the first scan of this machine with its progress, without Cancel, and shows the summary', async () => {
    const progress = page.getByTestId('ScanProgressModal');
    await progress.getByText('Saving to server…').waitFor({ timeout: 30000 });
    assert.equal(await progress.getByRole('button', { name: 'Cancel' }).count(), 0);
    await screenshot(page, 'scan', 'progress');

    const summary = page.getByRole('dialog', { name: 'Scan Complete' });
    await summary.waitFor({ timeout: 30000 });
    assert.deepEqual(await summary.getByTestId('stat-card').allTextContents(), [
      '7Bundles found',
      '5Newly added',
      '1Instruments in DB',
      '4FX plugins in DB',
    ]);
    assert.equal(await summary.getByTestId('total-in-db').textContent(), '5');
    await summary.getByRole('button', { name: /Skipped \(no moduleinfo \/ not Instrument\/Fx\)/ }).click();
    const skipped = await summary.getByTestId('skipped-list').textContent();
    assert.match(skipped, /Odd/);
    assert.match(skipped, /Broken/);
    await screenshot(page, 'scan', 'summary');
    await summary.getByRole('button', { name: 'Done' }).click();
    await summary.waitFor({ state: 'detached' });
    // The summary opened after the start-up screen had gone with the focus: closed, it gives the
    // focus to the view's first control, never to the page's body.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return 'the body';
        return el.closest('main') && el.tabIndex >= 0 ? `${el.textContent.trim()} in the view` : el.outerHTML.slice(0, 80);
      });
    await until(async () => (await focused()) !== 'the body', 'the focus off the body', 5000).catch(() => {});
    assert.equal(await focused(), 'All in the view', 'the first summary closed by Done');
    await until(async () => (await count()) === '5 plugins', 'the scanned library');
    assert.deepEqual((await rowNames()).sort(), ['Comp', 'Gate', 'Keys', 'Tape', 'Warm Verb']);
  });

  it('cancels a running scan: no summary, the library as it was', async () => {
    for (let i = 0; i < 3000; i++) vst3Bundle(vst3, `Many/Bulk ${i}.vst3`, `Bulk ${i}`, 'Fx|EQ');
    await page.getByTitle('Incremental scan (only new/changed plugins)').click();
    const progress = page.getByTestId('ScanProgressModal');
    await progress.getByRole('button', { name: 'Cancel' }).click();
    await progress.waitFor({ state: 'detached', timeout: 30000 });
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole('dialog', { name: 'Scan Complete' }).count(), 0);
    assert.equal(await count(), '5 plugins');
  });

  it('deletes one plug-in from the details panel: its files go to the Trash and it leaves the library', async () => {
    await row('Tape').click();
    const panel = page.getByRole('dialog', { name: 'Tape' });
    assert.match(await panel.getByTestId('file-on-disk').first().textContent(), /Tape\.vst3/);
    await standin.control.fault({ method: 'POST', path: '/plugins/uninstall', delay_ms: 1500, times: 1 });
    await panel.getByText('Delete plugin from this machine').click();
    await page.getByRole('dialog', { name: 'Delete plugin?' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Files are being moved to the Trash').waitFor();
    await screenshot(page, 'details', 'deleting');
    await panel.waitFor({ state: 'detached' });
    await until(async () => (await count()) === '4 plugins', 'the library without the deleted plug-in');
    assert.ok(!existsSync(join(vst3, 'Tape.vst3')));
    assert.ok(existsSync(join(data.path, 'Trash', 'files', 'Tape.vst3')));
  });

  it('deletes three plug-ins in bulk with progress, and reports the one the server refused', async () => {
    for (const name of ['Comp', 'Gate', 'Warm Verb']) await row(name).getByTitle('Select').click();
    const bar = page.getByRole('toolbar', { name: 'Bulk actions' });
    await bar.getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete 3 plugins?' });
    await confirm.waitFor();
    await screenshot(page, 'bulk', 'delete-confirmation');
    await standin.control.fault({ method: 'POST', path: '/plugins/uninstall', status: 500, body: '{"error":"busy"}', delay_ms: 1500, times: 1 });
    await standin.control.fault({ method: 'POST', path: '/plugins/uninstall', delay_ms: 1500, times: 2 });
    await confirm.getByRole('button', { name: 'Delete' }).click();
    const progress = page.getByTestId('BulkDeleteProgressModal');
    await progress.getByText(/^Now: /).waitFor();
    await screenshot(page, 'bulk', 'progress');
    await progress.waitFor({ state: 'detached', timeout: 30000 });
    await until(async () => tab.alerts.length === 1, 'the alert of the partial failure');
    assert.deepEqual(tab.alerts, [
      'Removed 2 plugins. The service kept its records of 1 plugin: busy. Its files were moved to the Trash; a scan removes it from the service too.',
    ]);
    // The refused one's files are in the Trash too, so the library no longer shows it.
    await until(async () => (await count()) === '1 plugin', 'the library without the three removed');
    assert.equal(await bar.count(), 0);
    for (const name of ['Comp.vst3', 'Gate.vst3', 'Acme/Warm Verb.vst3']) assert.ok(!existsSync(join(vst3, name)), name);
    assert.deepEqual(session.unexpectedErrors(), []);
  });
});
