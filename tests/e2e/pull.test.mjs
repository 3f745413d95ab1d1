// Pulling a plug-in from another copy of the application on the LAN, through the page, with
// two real copies in network namespaces of their own (tests/e2e/lan.mjs) on one account of the
// cloud stand-in: one copy's page shows the other online, the banner when its own copy cannot
// be reached, a pull with its progress and finalizing after which the row is gone, and a failed
// installation whose "Retry install" then installs, a source it cannot reach; and every screen
// in Linux's own words. Skipped where namespaces cannot be made.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  MACOS_WORDS,
  launchBrowser,
  openPage,
  screenshot,
  screenshotSizes,
  signIn,
  signUp,
  startStandin,
  until,
  untilHeaderFree,
  untilSignedIn,
  wordsShown,
} from './harness.mjs';
import { lanSkipReason, startLan } from './lan.mjs';

const EMAIL = 'lan.pull@example.com';
const PASSWORD = 'pulling-password';
const VST3 = join('usr', 'local', 'lib', 'vst3');
const skip = lanSkipReason();
if (skip) console.log(`pulling between two copies skipped: ${skip}`);

// A Linux VST3 bundle described by its module information, with a binary of `size` bytes.
function bundle(root, vendorFolder, name, vendor, size) {
  const dir = join(root, VST3, vendorFolder, `${name}.vst3`);
  mkdirSync(join(dir, 'Contents', 'Resources'), { recursive: true });
  mkdirSync(join(dir, 'Contents', 'x86_64-linux'), { recursive: true });
  writeFileSync(
    join(dir, 'Contents', 'Resources', 'moduleinfo.json'),
    JSON.stringify({
      Name: name,
      'Factory Info': { Vendor: vendor, URL: '', 'E-Mail': '' },
      Classes: [{ Category: 'Audio Module Class', Name: name, Version: '1.4', 'Sub Categories': 'Fx|Delay' }],
    }),
  );
  const binary = join(dir, 'Contents', 'x86_64-linux', `${name}.so`);
  writeFileSync(binary, randomBytes(size));
  chmodSync(binary, 0o755);
  return join(VST3, vendorFolder, `${name}.vst3`);
}

// Every entry below `dir` as [relative path, mode bits, SHA-256 of the content or "dir"].
function tree(dir, prefix = '') {
  return readdirSync(join(dir, prefix), { withFileTypes: true })
    .sort((x, y) => x.name.localeCompare(y.name))
    .flatMap((entry) => {
      const relative = join(prefix, entry.name);
      const mode = statSync(join(dir, relative)).mode & 0o777;
      if (entry.isDirectory()) return [[relative, mode, 'dir'], ...tree(dir, relative)];
      return [[relative, mode, createHash('sha256').update(readFileSync(join(dir, relative))).digest('hex')]];
    });
}

describe('pulling a plug-in from another copy on the LAN', { skip: skip ?? false }, () => {
  let standin;
  let lan;
  let browser;
  let a;
  let b;
  let verb;
  let echo;

  const pullButtons = () => a.page.locator('td button[title]');
  const row = (name) => a.page.getByTestId('compare-row').filter({ hasText: name });
  const openCompare = async () => {
    await a.page.getByTitle('Compare machines').click();
    await a.page.getByTitle('Close Compare').waitFor();
  };
  const closeCompare = () => a.page.getByTitle('Close Compare').click();
  const stagingLeft = () => readdirSync(lan.copies.a.tmp).filter((n) => n.startsWith('varnoth-'));
  // `look` runs while the confirmation is open.
  const confirmPull = async (name, look = async () => {}) => {
    await row(name).getByTitle('Pull from studio-b').click();
    const dialog = a.page.getByRole('dialog', { name: `Pull ${name} from studio-b?` });
    await dialog.waitFor();
    await look(dialog);
    await dialog.getByRole('button', { name: 'Pull' }).click();
  };
  // None of macOS's words on screen, nor its firewall button.
  const linuxWordsOnly = async (where) =>
    assert.deepEqual(await wordsShown(a.page, [...MACOS_WORDS, 'Open Firewall Settings']), [], where);

  before(async () => {
    // The account administers the catalog, so its image fields are shown too.
    standin = await startStandin({ admin: EMAIL });
    lan = await startLan(standin);
    const copyA = await lan.startCopy('a');
    const copyB = await lan.startCopy('b');
    // B's plug-ins lie in its system folders, the ones a copy serves.
    verb = bundle(copyB.root, 'Acme', 'Warm Verb', 'Acme Audio', 4 * 1024 * 1024);
    echo = bundle(copyB.root, 'Bolt', 'Tape Echo', 'Bolt Sound', 64 * 1024);
    browser = await launchBrowser();
    a = await openPage(browser, copyA.backend);
    b = await openPage(browser, copyB.backend);
    for (const tab of [a, b]) tab.page.setDefaultTimeout(20000);
  });

  after(async () => {
    await browser?.close();
    await lan?.stop();
    await standin?.stop();
  });

  it("shows the other copy online with its plug-ins to pull, and no banner while this copy is reachable", async () => {
    await signUp(a.page, standin, EMAIL, PASSWORD);
    await untilSignedIn(a.page);
    await signIn(b.page, EMAIL, PASSWORD);
    // B's first scan records its two plug-ins; A then loads them.
    await untilSignedIn(b.page, 40000);
    await a.page.getByRole('button', { name: 'Sync', exact: true }).click();
    await untilHeaderFree(a.page);
    await openCompare();
    const headers = a.page.getByTestId('machine-header');
    await until(async () => (await headers.count()) === 2, 'both machines in the comparison');
    assert.match(await headers.nth(0).textContent(), /^studio-a/);
    await until(
      async () => (await headers.nth(1).locator('[data-online]').getAttribute('title')) === 'Online (linux)',
      'studio-b online on A',
      20000,
    );
    assert.deepEqual(await pullButtons().evaluateAll((bs) => bs.map((x) => x.title)), ['Pull from studio-b', 'Pull from studio-b']);
    assert.deepEqual(await a.page.getByTestId('compare-row').locator('td:first-child').allTextContents(), ['Tape Echo', 'Warm Verb']);
    assert.equal(await a.page.getByText("Other machines can't reach this one.").count(), 0);
    await screenshot(a.page, 'compare', 'lan-peer-online');
    await closeCompare();
  });

  it('shows the banner while a firewall refuses connections to this copy', async () => {
    // A rule in A's namespace refuses its transfer port, as a rejecting firewall would.
    const rule = ['to', lan.address.a, 'ipproto', 'tcp', 'dport', '17847', 'prohibit'];
    lan.exec('a', ['ip', 'rule', 'add', 'pref', '10', ...rule]);
    lan.exec('a', ['ip', 'rule', 'del', 'pref', '0', 'lookup', 'local']);
    lan.exec('a', ['ip', 'rule', 'add', 'pref', '100', 'lookup', 'local']);
    try {
      await openCompare();
      await a.page.getByText("Other machines can't reach this one.").waitFor();
      await a.page.getByText(`Your LAN IP ${lan.address.a}:17847`, { exact: false }).waitFor();
      // Linux has no firewall settings page to open: the banner keeps its text alone.
      assert.equal(await a.page.getByRole('button', { name: 'Open Firewall Settings' }).count(), 0);
      await a.page.getByText('usually a firewall on this computer blocks Varnoth', { exact: false }).waitFor();
      await linuxWordsOnly('the comparison with its banner');
      await screenshot(a.page, 'compare', 'lan-unreachable');
      await screenshotSizes(a.page, 'compare', 'lan-unreachable');
      await closeCompare();
    } finally {
      lan.exec('a', ['ip', 'rule', 'del', 'pref', '10']);
    }
    await openCompare();
    await pullButtons().first().waitFor();
    assert.equal(await a.page.getByText("Other machines can't reach this one.").count(), 0);
  });

  it('pulls a plug-in with its progress and finalizing; the row goes and the bundle is installed', async () => {
    // B's link sends slowly enough to watch the download, and the registration waits a moment.
    lan.exec('b', ['tc', 'qdisc', 'add', 'dev', 'en0', 'root', 'tbf', 'rate', '4mbit', 'burst', '32kbit', 'latency', '400ms']);
    await standin.control.fault({ method: 'POST', path: '/plugins/scan-submit', delay_ms: 1500, times: 1 });
    try {
      await confirmPull('Warm Verb', async (dialog) => {
        const folders = '/usr/local/lib/vst3, /usr/local/lib/clap and /usr/local/lib/vst';
        await dialog.getByText(`Files will be downloaded and installed to ${folders}.`, { exact: false }).waitFor();
        await linuxWordsOnly('the pull confirmation');
        await screenshotSizes(a.page, 'pull-lan', 'confirm');
      });
      await a.page.getByText('Warm Verb ← studio-b').waitFor();
      await a.page.getByText(/MB \(\d+%\)$/).waitFor();
      await screenshot(a.page, 'pull-lan', 'downloading');
      await a.page.getByText('Finalizing — updating catalog…').waitFor();
      await screenshot(a.page, 'pull-lan', 'finalizing');
      await a.page.getByText('Warm Verb ← studio-b').waitFor({ state: 'detached' });
    } finally {
      lan.exec('b', ['tc', 'qdisc', 'del', 'dev', 'en0', 'root']);
    }
    await row('Warm Verb').waitFor({ state: 'detached' });
    assert.deepEqual(await a.page.getByTestId('compare-row').locator('td:first-child').allTextContents(), ['Tape Echo']);
    assert.deepEqual(tree(join(lan.copies.a.root, verb)), tree(join(lan.copies.b.root, verb)));
    assert.deepEqual(stagingLeft(), []);
    await screenshot(a.page, 'compare', 'lan-after-pull');
  });

  it("explains in Linux's words a source whose transfer port it cannot reach", async () => {
    // A's route to B's transfer port is refused, as a firewall in between would.
    lan.exec('a', ['ip', 'rule', 'add', 'pref', '10', 'to', lan.address.b, 'ipproto', 'tcp', 'dport', '17847', 'prohibit']);
    try {
      await confirmPull('Tape Echo');
      const failed = a.page.getByRole('dialog', { name: 'Pull failed' });
      await failed.getByText(`Не удалось подключиться к ${lan.address.b}:17847`, { exact: false }).waitFor();
      await failed.getByText('брандмауэр на машине-источнике', { exact: false }).waitFor();
      await linuxWordsOnly("the failed pull's help");
      await screenshotSizes(a.page, 'pull-lan', 'unreachable-help');
      await a.page.keyboard.press('Escape');
      await failed.waitFor({ state: 'detached' });
    } finally {
      lan.exec('a', ['ip', 'rule', 'del', 'pref', '10']);
    }
    assert.deepEqual(stagingLeft(), []);
  });

  it('offers "Retry install" after a failed installation, and the retry installs', async () => {
    // A plain file where the vendor folder must go makes the installation step fail.
    const blocker = join(lan.copies.a.root, VST3, 'Bolt');
    writeFileSync(blocker, 'in the way');
    await confirmPull('Tape Echo');
    const failed = a.page.getByRole('dialog', { name: 'Install failed' });
    await failed.getByText('Установка не удалась', { exact: false }).waitFor();
    assert.equal(await failed.getByRole('button', { name: 'Cancel' }).count(), 1);
    await screenshot(a.page, 'pull-lan', 'install-failed');
    assert.equal(stagingLeft().length, 1);

    rmSync(blocker);
    await failed.getByRole('button', { name: 'Retry install' }).click();
    await a.page.getByText('Tape Echo ← studio-b').waitFor({ state: 'detached' });
    await row('Tape Echo').waitFor({ state: 'detached' });
    await a.page.getByText('All plugins are in sync across machines.').waitFor();
    assert.deepEqual(tree(join(lan.copies.a.root, echo)), tree(join(lan.copies.b.root, echo)));
    assert.deepEqual(stagingLeft(), []);
    await screenshot(a.page, 'compare', 'lan-in-sync');
    // The only errors are the unreachable source's, and images the stand-in has none of.
    assert.deepEqual(a.errors.filter((e) => !/^\[images\] prefetch failed:|^\[pull\] failed:/.test(e)), []);
  });

  it("shows the library, the details with their files, settings and the catalog in Linux's own words", async () => {
    const { page } = a;
    await closeCompare();
    await page.getByTestId('plugin-row').filter({ hasText: 'Warm Verb' }).waitFor();
    await linuxWordsOnly('the library');

    await page.getByTestId('plugin-row').filter({ hasText: 'Warm Verb' }).click();
    const panel = page.getByTestId('slide-panel');
    await panel.getByTestId('file-on-disk').first().waitFor();
    assert.ok((await panel.getByTitle('Show in file manager').count()) > 0);
    await panel.getByText('Click or press Ctrl+V to paste image').waitFor();
    await linuxWordsOnly('the details with their files and image field');
    await panel.getByTestId('file-on-disk').first().scrollIntoViewIfNeeded();
    await screenshot(page, 'details', 'linux-files');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    await page.getByTitle('Settings', { exact: true }).click();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await linuxWordsOnly('the settings');

    await page.getByTitle('Admin: Plugin Catalog').click();
    await page.getByTestId('catalog-row').filter({ hasText: 'Warm Verb' }).click();
    await page.getByTestId('slide-panel').getByText('Click or press Ctrl+V to paste image').waitFor();
    await linuxWordsOnly("the catalog's details with their image field");
    await screenshot(page, 'catalog', 'linux-image-field');
  });
});
