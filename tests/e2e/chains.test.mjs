// Chains through the page as a signed-in user builds one, against the real back end and the
// cloud stand-in: the empty screen, the new-chain form, the picker before and after the
// account's machines report their plug-ins, rename, type, description, item notes, removal,
// reordering by pointer and by keyboard, what survives a reload, refusals and deletion.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { registerAccount } from './cloud.mjs';
import { reloadSignedIn, repoRoot, screenshot, startSession, until, untilSignedIn } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const ADMIN = 'chain.catalog.admin@example.com';

const fx = (name, vendor, categories, bundle) => ({ name, vendor, type: 'fx', categories, bundle_identifier: bundle });
const HERE = [
  { name: 'Aurora Pad', vendor: 'Northwind', type: 'instrument', categories: null, bundle_identifier: 'com.northwind.aurora' },
  fx('Space Verb', 'Acme Audio', ['Reverb'], 'com.acme.spaceverb'),
  fx('Tape Echo', 'Acme Audio', ['Delay'], 'com.acme.tapeecho'),
  fx('Glue Comp', 'Bus Works', ['Dynamics'], 'com.busworks.glue'),
];
const LAPTOP = { name: 'Road Laptop', model: 'MacBookPro18,3' };
const THERE = [fx('Road Delay', 'Mobile Sound', ['Delay'], 'com.mobile.roaddelay'), fx('Space Verb', 'Acme Audio', ['Reverb'], 'com.acme.spaceverb')];

describe('chains through the page', { skip: presenceSkip }, () => {
  let session;
  let page;
  let chainId;

  const sidebar = () => page.getByTestId('ChainsSidebar');
  const editor = () => page.getByTestId('ChainEditor');
  const cards = () => page.getByTestId('chain-item-card');
  const picker = () => page.getByRole('dialog', { name: 'Add FX plugin to chain' });
  const cardNames = () => cards().getByTestId('chain-item-name').allTextContents();
  const cardNumbers = async () => (await cards().allTextContents()).map((t) => /^#(\d+)/.exec(t)?.[1]);
  const card = (name) => cards().filter({ hasText: name });
  const requests = async (method, target) => (await session.standin.control.requests()).filter((r) => r.method === method && r.target === target);

  async function openChains() {
    await page.getByTitle('FX Chains').click();
    await page.getByTestId('ChainsView').waitFor();
  }

  async function reloadIntoChains() {
    await reloadSignedIn(page);
    await openChains();
    await editor().waitFor();
  }

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: 'chain.user@example.com', password: 'chain-password' },
      settings: { permissionsOnboardingShown: true },
      viewport: { width: 1440, height: 900 },
      signedIn: true,
    });
    page = session.page;
    page.setDefaultTimeout(10000);
  });

  after(async () => {
    await session?.stop();
  });

  it('starts with no chains and no selection', async () => {
    await openChains();
    await page.getByText('No chain selected').waitFor();
    assert.ok(await sidebar().getByText('No chains yet.').isVisible());
    assert.ok(await sidebar().getByText('Create your first FX chain above.').isVisible());
    await screenshot(page, 'chains', 'none');
  });

  it('creates a chain through the form; a refusal shows under it and keeps the name', async () => {
    await sidebar().getByRole('button', { name: 'New chain' }).click();
    const name = sidebar().getByPlaceholder('Chain name…');
    const create = sidebar().getByRole('button', { name: 'Create' });
    await name.fill('   ');
    assert.equal(await create.isDisabled(), true, 'a blank name cannot be created');
    await sidebar().getByRole('button', { name: 'GROUP', exact: true }).click();
    await session.standin.control.fault({ method: 'POST', path: '/chains', status: 500, body: '{"error":"chains are down"}', times: 1 });
    await name.fill('Vocal bus');
    await create.click();
    await sidebar().getByRole('alert').waitFor();
    assert.match(await sidebar().getByRole('alert').textContent(), /chains are down/);
    assert.equal(await name.inputValue(), 'Vocal bus');
    await name.press('Enter');
    await editor().waitFor();
    assert.equal(await editor().getByRole('heading').textContent(), 'Vocal bus');
    assert.equal(await editor().getByRole('button', { name: 'GROUP', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual((await sidebar().getByRole('button').allTextContents()).map((t) => t.trim()), ['New chain', 'GROUPVocal bus0 plugins']);
    assert.ok(await editor().getByText('Chain is empty — click "Add plugin" to add your first FX plugin.').isVisible());
    const [get] = (await session.standin.control.requests()).filter((r) => r.method === 'GET' && /^\/chains\/\d+$/.test(r.target));
    chainId = get.target.split('/').pop();
  });

  it('the picker asks for a scan while no machine has reported FX plug-ins', async () => {
    await editor().getByRole('button', { name: 'Add plugin' }).click();
    await picker().getByText('No FX plugins found on your machines. Run a Scan first.').waitFor();
    await screenshot(page, 'chains', 'picker-empty');
    await page.keyboard.press('Escape');
    await picker().waitFor({ state: 'detached' });
  });

  it("adds the account's FX plug-ins through the picker once synced; another machine's shows amber", async () => {
    await session.cloud.submitInventory(session.here, HERE);
    await session.cloud.submitInventory(LAPTOP, THERE);
    // The catalog's administrator gives Space Verb a picture.
    const admin = await registerAccount(session.standin, ADMIN, 'administrator-password');
    await admin.uploadImage('com.acme.spaceverb', readFileSync(join(repoRoot, 'icons', '128x128@2x.png')));
    await page.getByRole('button', { name: 'Sync' }).click();
    await untilSignedIn(page);
    await editor().getByRole('button', { name: 'Add plugin' }).click();
    const rows = picker().getByTestId('picker-row');
    await rows.first().waitFor();
    assert.deepEqual(await rows.allInnerTexts().then((t) => t.map((r) => r.split('\n')[0])), ['Glue Comp', 'Road Delay', 'Space Verb', 'Tape Echo']);
    for (const chip of ['All', 'Delay', 'Dynamics', 'Reverb']) assert.equal(await picker().getByRole('button', { name: chip, exact: true }).count(), 1, chip);
    await rows.filter({ hasText: 'Space Verb' }).locator('img').waitFor();
    await screenshot(page, 'chains', 'picker');
    await picker().getByRole('button', { name: 'Delay', exact: true }).click();
    assert.equal(await rows.count(), 2);
    await picker().getByRole('button', { name: 'Delay', exact: true }).click();
    assert.equal(await rows.count(), 4, 'a second click on the chip clears it');
    await picker().getByPlaceholder('Search by name or vendor…').fill('nothing like this');
    await picker().getByText('No plugins match the filter.').waitFor();
    await screenshot(page, 'chains', 'picker-nomatch');

    for (const [search, name] of [['road', 'Road Delay'], ['acme audio', 'Space Verb'], ['tape', 'Tape Echo'], ['glue', 'Glue Comp']]) {
      if (!(await picker().count())) await editor().getByRole('button', { name: 'Add plugin' }).click();
      await picker().getByPlaceholder('Search by name or vendor…').fill(search);
      await picker().getByTestId('picker-row').filter({ hasText: name }).click();
      await picker().waitFor({ state: 'detached' });
      await card(name).waitFor();
    }
    assert.deepEqual(await cardNames(), ['Road Delay', 'Space Verb', 'Tape Echo', 'Glue Comp']);
    assert.deepEqual(await cardNumbers(), ['1', '2', '3', '4']);
    assert.equal(await card('Road Delay').getByLabel('Not installed on this machine').count(), 1);
    assert.equal(await card('Space Verb').getByLabel('Not installed on this machine').count(), 0);
    await card('Space Verb').locator('img').waitFor();
    assert.match(await sidebar().getByRole('button', { name: /Vocal bus/ }).textContent(), /4 plugins$/);
    await cards().first().evaluate((e) => e.scrollIntoView({ block: 'nearest' }));
    await screenshot(page, 'chains', 'editor');
  });

  it('renames with Enter, cancels with Escape even when the field then loses focus, and changes the type', async () => {
    const heading = editor().getByRole('heading');
    await editor().getByRole('button', { name: 'Rename' }).click();
    await editor().getByLabel('Chain name').fill('Lead vocal');
    await editor().getByLabel('Chain name').press('Enter');
    await until(async () => (await heading.textContent()) === 'Lead vocal', 'the new name');
    await editor().getByRole('button', { name: 'Rename' }).click();
    await editor().getByLabel('Chain name').fill('Not this');
    await editor().getByLabel('Chain name').press('Escape');
    await editor().getByLabel('Chain description').click();
    assert.equal(await heading.textContent(), 'Lead vocal');
    await editor().getByRole('button', { name: 'MASTER', exact: true }).click();
    await until(async () => (await editor().getByRole('button', { name: 'MASTER', exact: true }).getAttribute('aria-pressed')) === 'true', 'the new type');
    await until(async () => (await sidebar().getByRole('button', { name: /Lead vocal/ }).textContent()) === 'MASTERLead vocal4 plugins', 'the sidebar entry');
    const updates = (await requests('PATCH', `/chains/${chainId}`)).map((r) => JSON.parse(r.body));
    assert.deepEqual(updates, [{ name: 'Lead vocal' }, { type: 'master' }]);
  });

  it('saves the description after a pause and item notes also after the panel closed', async () => {
    await editor().getByLabel('Chain description').fill('For the lead vocal, before the bus.');
    await until(async () => (await requests('PATCH', `/chains/${chainId}`)).length === 3, 'the description save');

    await card('Tape Echo').getByText('Tape Echo').click();
    const panel = page.getByTestId('slide-panel');
    await panel.getByText('Settings notes').waitFor();
    for (const label of ['Developer', 'Categories']) assert.ok(await panel.getByText(label, { exact: true }).count(), label);
    assert.ok(await panel.getByText('Notes are saved automatically after a pause.').isVisible());
    await panel.getByRole('textbox').fill('Mix 20 %, 1/8 note');
    await screenshot(page, 'chains', 'item-panel');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await card('Tape Echo').getByTitle('Has settings notes').waitFor();
  });

  it('a pointer move under 6 px starts no drag; a drag from the handle reorders; a click on the handle opens nothing', async () => {
    const handle = (name) => card(name).getByRole('button', { name: 'Drag to reorder' });
    const centre = async (locator) => {
      const b = await locator.boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };
    await card('Road Delay').scrollIntoViewIfNeeded();
    let from = await centre(handle('Road Delay'));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 3, from.y + 2, { steps: 3 });
    await page.mouse.up();
    await handle('Road Delay').click();
    assert.deepEqual(await cardNames(), ['Road Delay', 'Space Verb', 'Tape Echo', 'Glue Comp']);
    assert.equal(await page.getByTestId('slide-panel').count(), 0, 'the handle does not open the panel');

    from = await centre(handle('Road Delay'));
    // Grabbed by its handle and let go with the handle over the neighbour's handle, the card
    // lies over the neighbour's place.
    const to = await centre(handle('Space Verb'));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 12 });
    await screenshot(page, 'chains', 'drag');
    await page.mouse.up();
    await until(async () => (await cardNames())[0] === 'Space Verb', 'the new order');
    assert.deepEqual(await cardNames(), ['Space Verb', 'Road Delay', 'Tape Echo', 'Glue Comp']);
    assert.deepEqual(await cardNumbers(), ['1', '2', '3', '4']);
    await until(async () => (await requests('PATCH', `/chains/${chainId}/reorder`)).length === 1, 'the reorder');
  });

  it('moves a card by keyboard; a refused move goes back', async () => {
    const handle = card('Tape Echo').getByRole('button', { name: 'Drag to reorder' });
    const move = async () => {
      await handle.focus();
      // The grid measures its cards once a keyboard drag has started; each key waits a moment.
      for (const key of ['Space', 'ArrowRight', 'Space']) {
        await page.keyboard.press(key);
        await page.waitForTimeout(150);
      }
    };
    await session.standin.control.fault({ method: 'PATCH', path: `/chains/${chainId}/reorder`, status: 500, body: '{"error":"refused"}', times: 1 });
    await move();
    await until(async () => (await requests('PATCH', `/chains/${chainId}/reorder`)).length === 2, 'the refused reorder');
    await until(async () => (await cardNames())[2] === 'Tape Echo', 'the kept order');
    assert.deepEqual(await cardNames(), ['Space Verb', 'Road Delay', 'Tape Echo', 'Glue Comp']);
    await move();
    await until(async () => (await cardNames())[3] === 'Tape Echo', 'the keyboard move');
    assert.deepEqual(await cardNames(), ['Space Verb', 'Road Delay', 'Glue Comp', 'Tape Echo']);
    await until(async () => (await requests('PATCH', `/chains/${chainId}/reorder`)).length === 3, 'the reorder');
  });

  it('keeps name, type, description, notes and order after a reload; a blanked description stays gone', async () => {
    await reloadIntoChains();
    assert.equal(await editor().getByRole('heading').textContent(), 'Lead vocal');
    assert.equal(await editor().getByRole('button', { name: 'MASTER', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.equal(await editor().getByLabel('Chain description').inputValue(), 'For the lead vocal, before the bus.');
    assert.deepEqual(await cardNames(), ['Space Verb', 'Road Delay', 'Glue Comp', 'Tape Echo']);
    assert.equal(await card('Tape Echo').getByTitle('Has settings notes').count(), 1);

    await editor().getByLabel('Chain description').fill('');
    await until(async () => (await requests('PATCH', `/chains/${chainId}`)).length === 4, 'the blanked description save');
    assert.deepEqual(JSON.parse((await requests('PATCH', `/chains/${chainId}`))[3].body), { description: '' });
    await reloadIntoChains();
    assert.equal(await editor().getByLabel('Chain description').inputValue(), '');
  });

  it('removes a card at once and renumbers the rest', async () => {
    await card('Road Delay').getByRole('button', { name: 'Remove from chain' }).click();
    await until(async () => (await cards().count()) === 3, 'the removal');
    assert.deepEqual(await cardNames(), ['Space Verb', 'Glue Comp', 'Tape Echo']);
    assert.deepEqual(await cardNumbers(), ['1', '2', '3']);
    await until(async () => /3 plugins$/.test(await sidebar().getByRole('button', { name: /Lead vocal/ }).textContent()), 'the sidebar count');
  });

  it('deletes the chain after its confirmation', async () => {
    await editor().getByRole('button', { name: 'Delete chain' }).click();
    const dialog = page.getByText('Delete chain?');
    await dialog.waitFor();
    assert.ok(await page.getByText('Chain "Lead vocal" and all 3 of its plugins will be deleted permanently.').isVisible());
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await sidebar().getByText('No chains yet.').waitFor();
    assert.ok(await page.getByText('No chain selected').isVisible());
    assert.deepEqual(session.unexpectedErrors(), []);
  });
});
