// The library as a signed-in user sees it, against the real back end and the cloud stand-in:
// this machine's plug-ins with categories and search, machine switching, the cards form, the
// details panel with its notes and files, hiding, the hidden view and the bulk bar.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { invokeBridge, reloadSignedIn, screenshot, startSession, until } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'lib.user@example.com';
const PASSWORD = 'library-password';
// The refused restore of the hidden view is logged.
const EXPECTED_LOGS = /^\[hidden\] unhide failed, rolling back:/;

const fx = (name, vendor, categories, bundle, extra = {}) => ({ name, vendor, type: 'fx', categories, bundle_identifier: bundle, ...extra });
const HERE = [
  { name: 'Aurora Pad', vendor: 'Northwind', type: 'instrument', categories: null, bundle_identifier: 'com.northwind.aurora' },
  fx('Space Verb', 'Acme Audio', ['Reverb', 'Fx'], 'com.acme.spaceverb', {
    version: '2.1.0',
    vendor_url: 'acme.example/products/space-verb',
    vendor_email: 'mailto:help@acme.example',
  }),
  fx('Tape Echo', 'Acme Audio', ['Delay'], 'com.acme.tapeecho', { version: '1.4' }),
  fx('Glue Comp', 'Bus Works', ['Dynamics'], 'com.busworks.glue', { version: '3.0.2' }),
  fx('Big Room', 'Ambi Labs', ['Reverb', 'Delay'], 'com.ambi.bigroom'),
  fx('H-Reverb', 'Waves Audio', ['Reverb'], 'com.WavesAudio.H-Reverb'),
  ...Array.from({ length: 50 }, (_, i) => fx(`Utility ${String(i + 1).padStart(2, '0')}`, 'Filler Co', ['Utility'], `com.filler.u${i + 1}`)),
];
const LAPTOP = { name: 'Road Laptop', model: 'MacBookPro18,3' };
const THERE = [
  fx('Space Verb', 'Acme Audio', ['Reverb'], 'com.acme.spaceverb'),
  { name: 'Laptop Synth', vendor: 'Mobile Sound', type: 'instrument', categories: null, bundle_identifier: 'com.mobile.synth' },
  fx('Road Delay', 'Mobile Sound', ['Delay'], 'com.mobile.roaddelay'),
];
const SPACE_VERB_FILES = [
  { format: 'VST3', path: '/Library/Audio/Plug-Ins/VST3/Space Verb.vst3' },
  { format: 'Components', path: '/Library/Audio/Plug-Ins/Components/Space Verb.component' },
];

describe('library through the page', { skip: presenceSkip }, () => {
  let session;
  let standin;
  let backend;
  let tab;
  let page;

  const count = () => page.getByTestId('result-count').textContent();
  const rowNames = () => page.getByTestId('plugin-row').getByTestId('plugin-name').allTextContents();
  const search = () => page.getByRole('main').getByRole('textbox');
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // A category by its name (its count follows), or a machine by its name.
  const sidebarEntry = (name) =>
    page.getByRole('complementary').getByRole('button').filter({ hasText: new RegExp(`^${escape(name)}(\\d+)?$|^${escape(name)}\\S`) });
  const thisMachineEntry = () => page.getByRole('complementary').getByRole('button').filter({ has: page.getByTitle('This machine') });

  before(async () => {
    session = await startSession({
      account: { email: EMAIL, password: PASSWORD },
      expectedLogs: EXPECTED_LOGS,
      signedIn: true,
      async prepare({ cloud, here, data }) {
        await cloud.submitInventory(here, HERE);
        await cloud.submitInventory(LAPTOP, THERE);
        const appData = join(data.path, 'com.Varnoth.desktop');
        mkdirSync(appData, { recursive: true });
        writeFileSync(join(appData, 'plugin_paths.json'), JSON.stringify({ paths: { 'com.acme.spaceverb': SPACE_VERB_FILES }, pkg_checked: [] }));
      },
    });
    ({ standin, backend, tab, page } = session);
    page.setDefaultTimeout(10000);
    await until(async () => (await page.getByTestId('result-count').count()) > 0 && (await count()) === '56 plugins', 'the library');
  });

  after(() => session?.stop());

  it("shows this machine's plug-ins, counts, categories and machines", async () => {
    assert.equal(await count(), '56 plugins');
    const categories = await page.getByRole('complementary').getByRole('button').allTextContents();
    const { name, model } = session.here;
    assert.deepEqual(categories, ['All', 'Instruments1', 'Utility50', 'Reverb3', 'Delay2', 'Dynamics1', name + model, LAPTOP.name + LAPTOP.model]);
    const names = await rowNames();
    assert.deepEqual(names.slice(0, 3), ['Aurora Pad', 'Space Verb', 'Tape Echo']);
    assert.ok(names.length < 56, `only the rows near the view are drawn (${names.length})`);
    assert.equal(await page.getByTitle('This machine').count(), 1);
    assert.ok(await page.getByText(/^Synced /).isVisible());
    assert.equal(await search().getAttribute('placeholder'), 'Search in All…');
    await screenshot(page, 'library', 'rows');
  });

  it('filters by category, by name, by vendor and by a search with a leading blank', async () => {
    await sidebarEntry('Reverb').click();
    assert.equal(await search().getAttribute('placeholder'), 'Search in Reverb…');
    assert.deepEqual(await rowNames(), ['Space Verb', 'Big Room', 'H-Reverb']);
    assert.equal(await count(), '3 plugins');
    await sidebarEntry('All').click();
    for (const [text, names, n] of [
      ['TAPE', ['Tape Echo'], '1 plugin'],
      ['acme', ['Space Verb', 'Tape Echo'], '2 plugins'],
      ['verb', ['Space Verb', 'H-Reverb'], '2 plugins'],
      [' verb', ['Space Verb'], '1 plugin'],
      ['nothing like this', [], '0 plugins'],
    ]) {
      await search().fill(text);
      await until(async () => (await count()) === n, `count for ${JSON.stringify(text)}`);
      assert.deepEqual(await rowNames(), names, text);
    }
    assert.ok(await page.getByText('No plugins found').isVisible());
    await screenshot(page, 'library', 'empty');
    await search().fill('');
  });

  it('a category chip picks its category and empties the search', async () => {
    await search().fill('glue');
    await page.getByTestId('plugin-row').getByText('Dynamics', { exact: true }).click();
    assert.equal(await search().inputValue(), '');
    assert.equal(await search().getAttribute('placeholder'), 'Search in Dynamics…');
    assert.deepEqual(await rowNames(), ['Glue Comp']);
    assert.equal(await page.getByTestId('plugin-row').getByText('FX', { exact: true }).count(), 0);
    assert.equal(await page.getByRole('complementary').locator('[aria-current]').first().textContent(), 'Dynamics1');
  });

  it('switching machine resets category, search and selection, scrolls to the top and focuses the search', async () => {
    await sidebarEntry('Utility').click();
    const list = page.getByTestId('plugin-list');
    await list.evaluate((el) => (el.scrollTop = 1200));
    await page.getByText('Utility 30', { exact: true }).waitFor();
    await page.getByTestId('plugin-row').filter({ hasText: 'Utility 30' }).getByTitle('Select').click();
    await page.getByRole('toolbar', { name: 'Bulk actions' }).waitFor();
    await sidebarEntry(LAPTOP.name).click();
    assert.equal(await count(), '3 plugins');
    assert.deepEqual(await rowNames(), ['Space Verb', 'Laptop Synth', 'Road Delay']);
    assert.equal(await search().getAttribute('placeholder'), 'Search in All…');
    assert.equal(await list.evaluate((el) => el.scrollTop), 0);
    assert.equal(await search().evaluate((el) => el === document.activeElement), true);
    assert.equal(await page.getByRole('toolbar', { name: 'Bulk actions' }).count(), 0);
    assert.equal(await page.getByTestId('plugin-row').getByTitle('Select').count(), 0, "another machine's plug-ins offer no selection");
    await thisMachineEntry().click();
    await until(async () => (await count()) === '56 plugins', 'back on this machine');
  });

  it('shows the cards form', async () => {
    await page.getByTitle('Card view').click();
    await page.getByTestId('plugin-card').first().waitFor();
    const cards = await page.getByTestId('plugin-card').count();
    assert.ok(cards > 0 && cards < 56, `a window of cards (${cards})`);
    // 1280 px less the 210 px sidebar and the padding hold two columns of at least 380 px.
    const tops = await page.getByTestId('plugin-card').evaluateAll((els) => els.slice(0, 3).map((e) => Math.round(e.getBoundingClientRect().top)));
    assert.equal(tops[0], tops[1], 'the first two cards share a row');
    assert.ok(tops[2] > tops[1], 'the third card starts the next row');
    await screenshot(page, 'library', 'cards');
    await page.getByTitle('List view').click();
    await page.getByTestId('plugin-row').first().waitFor();
  });

  it('opens the details panel with its fields and files, saves a note after a pause, and closes three ways', async () => {
    await page.getByTestId('plugin-row').getByText('Space Verb', { exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Space Verb' });
    await panel.waitFor();
    assert.ok(await panel.getByText('help@acme.example', { exact: true }).isVisible());
    assert.equal(await panel.getByText('mailto:', { exact: false }).count(), 0);
    assert.ok(await panel.getByTitle('Open in browser: acme.example/products/space-verb').isVisible());
    await panel.getByTestId('file-on-disk').first().waitFor();
    assert.deepEqual(
      await panel.getByTestId('file-on-disk').allTextContents(),
      ['VST3Space Verb.vst3', 'ComponentsSpace Verb.component'],
    );
    assert.ok(await panel.getByText('com.acme.spaceverb', { exact: true }).isVisible());
    await panel.getByRole('textbox').fill('Lush on vocals');
    await screenshot(page, 'details', 'panel');
    await until(async () => (await invokeBridge(backend, 'user_notes_list'))['com.acme.spaceverb'] === 'Lush on vocals', 'the saved note');

    await panel.getByText('Delete plugin from this machine').click();
    const confirm = page.getByRole('dialog', { name: 'Delete plugin?' });
    await confirm.waitFor();
    await screenshot(page, 'details', 'delete-confirmation');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });

    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await page.getByTestId('plugin-row').getByText('Space Verb', { exact: true }).click();
    await panel.waitFor();
    await page.getByTestId('slide-panel-backdrop').click({ position: { x: 100, y: 400 } });
    await panel.waitFor({ state: 'detached' });
    await page.getByTestId('plugin-row').getByText('Tape Echo', { exact: true }).click();
    const other = page.getByRole('dialog', { name: 'Tape Echo' });
    await other.getByRole('button', { name: 'Close' }).click();
    await other.waitFor({ state: 'detached' });
  });

  it('keeps the note after a reload; a refused note save shows nothing', async () => {
    await reloadSignedIn(page);
    await page.getByTestId('plugin-row').getByText('Space Verb', { exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Space Verb' });
    await until(async () => (await panel.getByRole('textbox').inputValue()) === 'Lush on vocals', 'the stored note');
    await standin.control.fault({ method: 'PUT', path: '/profile/plugin-notes/com.acme.spaceverb', status: 500, body: '{"error":"notes are down"}', times: 1 });
    await standin.control.clearRequests();
    await panel.getByRole('textbox').fill('Refused text');
    await until(
      async () => (await standin.control.requests()).some((r) => r.method === 'PUT' && r.target.startsWith('/profile/plugin-notes/')),
      'the refused save',
    );
    await page.waitForTimeout(200);
    assert.equal(await panel.getByRole('textbox').inputValue(), 'Refused text');
    assert.equal(await page.getByText('notes are down').count(), 0);
    assert.equal((await invokeBridge(backend, 'user_notes_list'))['com.acme.spaceverb'], 'Lush on vocals');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });

  it('hides from a row, lists it in the hidden view with machine labels, searches and restores', async () => {
    const hiddenView = () => page.getByTitle('Hidden plugins');
    await hiddenView().click();
    await page.getByText('Nothing hidden yet').waitFor();
    await screenshot(page, 'hidden', 'empty');
    await page.getByTitle('Close hidden plugins').click();

    await page.getByTestId('plugin-row').filter({ hasText: 'Tape Echo' }).getByTitle('Hide from library').click();
    await until(async () => (await count()) === '55 plugins', 'the count without the hidden plug-in');
    await until(async () => (await invokeBridge(backend, 'hidden_list')).includes('com.acme.tapeecho'), 'the server-side hide');
    await sidebarEntry(LAPTOP.name).click();
    await page.getByTestId('plugin-row').filter({ hasText: 'Road Delay' }).getByTitle('Hide from library').click();
    await until(async () => (await count()) === '2 plugins', 'hidden on the laptop');

    await hiddenView().click();
    await page.getByText('Hidden Plugins').waitFor();
    assert.equal(await page.getByTestId('hidden-count').textContent(), '2 plugins');
    assert.deepEqual(await rowNames(), ['Road Delay', 'Tape Echo']);
    assert.equal(await page.getByTitle(`Installed on: ${LAPTOP.name}`).count(), 1);
    await screenshot(page, 'hidden', 'entries');
    const hiddenSearch = page.getByPlaceholder('Search by name or vendor');
    await hiddenSearch.fill('  ACME ');
    assert.deepEqual(await rowNames(), ['Tape Echo']);
    await hiddenSearch.fill('zzz ');
    await page.getByText('No results for "zzz" in hidden plugins.').waitFor();
    await hiddenSearch.fill('');

    await standin.control.fault({ method: 'DELETE', path: '/profile/hidden-plugins/com.acme.tapeecho', status: 500, body: '{"error":"refused"}', times: 1 });
    await page.getByTestId('plugin-row').filter({ hasText: 'Tape Echo' }).getByTitle('Restore to library').click();
    await until(async () => (await rowNames()).join() === 'Road Delay,Tape Echo', 'the refused restore coming back');
    await page.getByTestId('plugin-row').filter({ hasText: 'Tape Echo' }).getByTitle('Restore to library').click();
    await until(async () => (await rowNames()).join() === 'Road Delay', 'the restore');
    await until(async () => !(await invokeBridge(backend, 'hidden_list')).includes('com.acme.tapeecho'), 'the server-side restore');
    await page.getByTitle('Close hidden plugins').click();
  });

  it('selects plug-ins of this machine and hides them in bulk', async () => {
    await thisMachineEntry().click();
    await until(async () => (await count()) === '56 plugins', 'this machine again');
    const row = (name) => page.getByTestId('plugin-row').filter({ hasText: name });
    assert.equal(await row('H-Reverb').getByTitle('Select').count(), 0, 'a Waves plug-in offers no selection');
    await row('Glue Comp').getByTitle('Select').click();
    await row('Big Room').getByTitle('Select').click();
    const bar = page.getByRole('toolbar', { name: 'Bulk actions' });
    assert.match(await bar.textContent(), /2 selected/);
    await screenshot(page, 'bulk', 'bar');
    await bar.getByRole('button', { name: 'Hide' }).click();
    await bar.waitFor({ state: 'detached' });
    await until(async () => (await count()) === '54 plugins', 'the count after the bulk hide');
    // The page hides them at once and tells the server after.
    await until(async () => {
      const hidden = await invokeBridge(backend, 'hidden_list');
      return hidden.includes('com.busworks.glue') && hidden.includes('com.ambi.bigroom');
    }, 'the server-side bulk hide');
    assert.deepEqual(session.unexpectedErrors(), []);
    assert.deepEqual(tab.alerts, []);
  });
});
