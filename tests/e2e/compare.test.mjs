// The machine comparison through the page against the real back end and the cloud stand-in:
// "Not enough data" with one machine, then two machines seeded through the stand-in's scan
// submission (a missing plug-in, differing versions, a hidden one): counts, filters, tabs and
// search. The test runs alone in its network namespace, so no peer is online and the banner
// tells what the real reachability check found; the last part answers presence and the pull
// commands from the test itself to show the pull screens.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { cloudAccount } from './cloud.mjs';
import { invokeBridge, reloadSignedIn, screenshot, signUp, startSession, thisMachine, until, untilHeaderFree } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'cleo.compare@example.com';
const PASSWORD = 'compare-password';
const STUDIO = { name: 'E2E Studio', model: 'Mac14,13' };

describe('machine comparison through the page', { skip: presenceSkip }, () => {
  let session;
  let standin;
  let backend;
  let tab;
  let studioId;

  const page = () => tab.page;
  const rows = () => page().getByTestId('compare-row');
  const rowNames = () => rows().locator('td:first-child').allTextContents();
  const openCompare = async () => {
    await untilHeaderFree(page());
    await page().getByTitle('Compare machines').click();
    await page().getByTitle('Close Compare').waitFor();
  };
  const closeCompare = () => page().getByTitle('Close Compare').click();

  before(async () => {
    session = await startSession();
    ({ standin, backend, tab } = session);
  });

  after(() => session?.stop());

  it('says "Not enough data" while the account has one machine', async () => {
    await signUp(page(), standin, EMAIL, PASSWORD);
    await untilHeaderFree(page());
    await openCompare();
    await page().getByText('Not enough data').waitFor();
    assert.equal(
      await page().getByText('Compare reviews plugins across machines. Currently there is only one machine in the database.').count(),
      1,
    );
    await screenshot(page(), 'compare', 'not-enough-data');
    await closeCompare();
  });

  it('compares two machines: counts, filters, tabs, search, offline peers and the reachability banner', async () => {
    const cloud = await cloudAccount(standin, EMAIL, PASSWORD);
    const here = await thisMachine(backend);
    await cloud.submitInventory(here, [
      { name: 'Pro-Q', vendor: 'FabFilter', version: '3.1', bundle_identifier: 'com.e2e.proq' },
      { name: 'Comp', version: '1.0', bundle_identifier: 'com.e2e.comp' },
      { name: 'Echo', version: '2.0', bundle_identifier: 'com.e2e.echo' },
      { name: 'Tape', version: '1.0', bundle_identifier: 'com.e2e.tape' },
      { name: 'Secret', version: '1.0', bundle_identifier: 'com.e2e.secret' },
      { name: 'Grand', version: '1.0', type: 'instrument', bundle_identifier: 'com.e2e.grand' },
    ]);
    studioId = await cloud.submitInventory(STUDIO, [
      { name: 'Pro-Q', vendor: 'FabFilter', version: '3.2', bundle_identifier: 'com.e2e.proq' },
      { name: 'Comp', version: '1.0', bundle_identifier: 'com.e2e.comp' },
      { name: 'Echo', version: '1.0', bundle_identifier: 'com.e2e.echo' },
      { name: 'Tape', version: '1.0.0', bundle_identifier: 'com.e2e.tape' },
      { name: 'Verb', version: '1.0', bundle_identifier: 'com.e2e.verb' },
      { name: 'Hum', version: '0.9' },
      { name: 'Secret', version: '2.0', bundle_identifier: 'com.e2e.secret' },
      { name: 'Grand', version: '1.0', type: 'instrument', bundle_identifier: 'com.e2e.grand' },
    ]);
    await cloud.hide('com.e2e.secret');
    // A reload loads the hidden list and synchronises the library.
    await reloadSignedIn(page());

    await openCompare();
    await rows().first().waitFor();
    assert.deepEqual(await rowNames(), ['Echo', 'Hum', 'Pro-Q', 'Tape', 'Verb']);
    for (const label of ['All (5)', 'Missing (2)', 'Version mismatch (3)']) {
      assert.equal(await page().getByRole('button', { name: label }).count(), 1, label);
    }
    const search = page().getByPlaceholder('Search…');
    assert.equal(await search.evaluate((e) => e === document.activeElement), true);
    const headers = page().getByTestId('machine-header');
    assert.equal(await headers.count(), 2);
    assert.match(await headers.nth(0).textContent(), new RegExp(`^${here.name}`));
    assert.equal(await headers.nth(0).locator('[data-online]').getAttribute('title'), 'This machine (online)');
    assert.equal(await headers.nth(1).locator('[data-online]').getAttribute('title'), 'Offline — start Varnoth on this machine');
    const reach = await invokeBridge(backend, 'check_inbound_reachable');
    const bannerText = !reach.reachable && (reach.lan_ip ? `Your LAN IP ${reach.lan_ip}:17847` : "Couldn't determine your LAN IP");
    if (bannerText) await page().getByText(bannerText, { exact: false }).waitFor();
    assert.equal(await page().getByText("Other machines can't reach this one.").count(), bannerText ? 1 : 0);
    assert.equal(await page().locator('td button[title]').count(), 0);
    const cells = async (row) => rows().filter({ hasText: row }).locator('td').allTextContents();
    assert.deepEqual(await cells('Verb'), ['Verb', '—', '1.0', 'Missing']);
    assert.deepEqual(await cells('Tape'), ['Tape', '1.0', '1.0.0', 'Version']);
    await screenshot(page(), 'compare', 'table');

    await page().getByRole('button', { name: 'Missing (2)' }).click();
    assert.deepEqual(await rowNames(), ['Hum', 'Verb']);
    await page().getByRole('button', { name: 'Version mismatch (3)' }).click();
    assert.deepEqual(await rowNames(), ['Echo', 'Pro-Q', 'Tape']);
    await search.fill('pro');
    assert.deepEqual(await rowNames(), ['Pro-Q']);
    await search.fill('zzz');
    await page().getByText('Nothing matches the filter.').waitFor();
    await screenshot(page(), 'compare', 'filtered-empty');
    await search.fill('');
    await page().getByRole('button', { name: 'All (5)' }).click();

    await page().getByRole('tab', { name: 'Instruments' }).click();
    await page().getByText('All instruments are in sync across machines.').waitFor();
    assert.equal(await page().getByRole('button', { name: 'All (0)' }).count(), 1);
    assert.equal(await search.evaluate((e) => e === document.activeElement), true);
    await screenshot(page(), 'compare', 'in-sync');
    await closeCompare();
  });

  it('shows the pull screens when presence and the pull commands answer (answered by the test)', async () => {
    const held = {};
    const hold = (cmd) =>
      new Promise((resolve) => {
        held[cmd] = resolve;
      });
    const answers = {
      presence_list: () => ({
        ok: [{ machine_id: studioId, machine_name: STUDIO.name, model: STUDIO.model, platform: 'linux', ip: '192.168.50.2', port: 17847, version: '0.1.0' }],
      }),
      check_inbound_reachable: () => ({ ok: { reachable: false, lan_ip: '192.168.50.1', reason: 'Соединение отклонено' } }),
    };
    let events = [];
    await page().route(/\/invoke\/(presence_list|check_inbound_reachable|pull_plugin|pull_retry_install|register_pulled_plugin)$/, async (route) => {
      const cmd = new URL(route.request().url()).pathname.split('/').pop();
      const answer = answers[cmd];
      if (!answer) return route.continue();
      const reply = await answer();
      if (reply === 'continue') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
    });
    // The progress events arrive on each reconnection of the event stream.
    await page().route(/\/events\?/, (route) =>
      route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' },
        body: 'retry: 200\n\n' + events.map((e) => `data: ${JSON.stringify({ event: 'pull_progress', payload: e })}\n\n`).join(''),
      }),
    );
    await reloadSignedIn(page());
    await openCompare();
    await page().getByText("Other machines can't reach this one.").waitFor();
    await page().getByText('Your LAN IP 192.168.50.1:17847', { exact: false }).waitFor();
    await screenshot(page(), 'compare', 'banner-online-peer');
    assert.deepEqual(await page().locator('td button[title]').evaluateAll((b) => b.map((x) => x.title)), [
      'Downgrade to 1.0 from E2E Studio',
      'Update from E2E Studio (3.2)',
      'Reinstall from E2E Studio',
      'Pull from E2E Studio',
    ]);

    const confirmations = [
      ['Pull from E2E Studio', 'Pull Verb from E2E Studio?', 'new'],
      ['Update from E2E Studio (3.2)', 'Update Pro-Q from E2E Studio?', 'update'],
      ['Reinstall from E2E Studio', 'Reinstall Tape from E2E Studio?', 'reinstall'],
      ['Downgrade to 1.0 from E2E Studio', 'Downgrade Echo?', 'downgrade'],
    ];
    for (const [button, title, state] of confirmations) {
      await page().getByTitle(button).click();
      const dialog = page().getByRole('dialog', { name: title });
      await dialog.waitFor();
      if (state === 'downgrade') {
        assert.equal(await dialog.getByRole('button', { name: 'Downgrade' }).isDisabled(), true);
      }
      await screenshot(page(), 'pull-confirm', state);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
    }

    // A pull: its progress with bytes, then finalizing, then the library of the real back end.
    answers.pull_plugin = () => hold('pull_plugin');
    answers.register_pulled_plugin = async () => {
      await hold('register_pulled_plugin');
      return 'continue';
    };
    await page().getByTitle('Pull from E2E Studio').click();
    await page().getByRole('dialog', { name: 'Pull Verb from E2E Studio?' }).getByRole('button', { name: 'Pull' }).click();
    await page().getByText('Verb ← E2E Studio').waitFor();
    assert.equal(await page().locator('td button[title]').count(), 0);
    events = [{ stage: 'downloading', current_step: 'Downloading…', bytes_done: 3500000, bytes_total: 12000000 }];
    await page().getByText('3.3 MB / 11.4 MB (29%)').waitFor();
    await screenshot(page(), 'pull-progress', 'bytes');
    events = [];
    await until(() => held.pull_plugin, 'the pull to be asked for');
    held.pull_plugin({ ok: { kind: 'success', bundle_identifier: 'com.e2e.verb', installed_formats: ['VST3'], install_paths: ['/usr/lib/vst3/Verb.vst3'] } });
    await page().getByText('Finalizing — updating catalog…').waitFor();
    await screenshot(page(), 'pull-progress', 'finalizing');
    await until(() => held.register_pulled_plugin, 'the registration to be asked for');
    held.register_pulled_plugin();
    await page().getByText('Verb ← E2E Studio').waitFor({ state: 'detached', timeout: 20000 });

    // A refused pull, and a failed installation whose retry is refused.
    answers.pull_plugin = () => ({ error: 'Не удалось подключиться к 192.168.50.2:17847' });
    await page().getByTitle('Pull from E2E Studio').click();
    await page().getByRole('dialog', { name: 'Pull Verb from E2E Studio?' }).getByRole('button', { name: 'Pull' }).click();
    const failed = page().getByRole('dialog', { name: 'Pull failed' });
    await failed.getByText('Не удалось подключиться к 192.168.50.2:17847').waitFor();
    assert.equal(await failed.getByRole('button', { name: 'Cancel' }).count(), 0);
    await screenshot(page(), 'pull-error', 'pull-failed');
    await failed.getByText('Close', { exact: true }).click();
    await failed.waitFor({ state: 'detached' });

    answers.pull_plugin = () => ({
      ok: { kind: 'recoverable_install_error', staging_path: '/tmp/varnoth-pull-e2e', bundle_identifier: 'com.e2e.verb', message: 'Установка отменена пользователем' },
    });
    answers.pull_retry_install = () => hold('pull_retry_install');
    await page().getByTitle('Pull from E2E Studio').click();
    await page().getByRole('dialog', { name: 'Pull Verb from E2E Studio?' }).getByRole('button', { name: 'Pull' }).click();
    const install = page().getByRole('dialog', { name: 'Install failed' });
    await install.getByText('Установка отменена пользователем').waitFor();
    await screenshot(page(), 'pull-error', 'install-failed');
    await install.getByRole('button', { name: 'Retry install' }).click();
    await page().getByText('Connecting to source machine…').waitFor();
    await until(() => held.pull_retry_install, 'the retry to be asked for');
    held.pull_retry_install({ error: 'staging folder is gone' });
    await page().getByRole('dialog', { name: 'Pull failed' }).getByText('staging folder is gone').waitFor();
    assert.equal(await page().getByRole('dialog', { name: 'Pull failed' }).getByRole('button', { name: 'Cancel' }).count(), 0);
  });
});
