// Showing a file in the file manager and opening a link when the system cannot: the page tells
// the user what the system's program said. The back end runs with a stand-in xdg-open that
// fails as it does on a system without a file manager or browser; the test session's bus has
// no file manager.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startSession, tempDir, until } from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'opener@example.com';
const FILE = '/usr/lib/vst3/Space Verb.vst3';

describe('revealing and opening that fail', { skip: presenceSkip }, () => {
  let session;
  let page;
  let alerts;
  const bin = tempDir('opener-bin');

  before(async () => {
    mkdirSync(bin.path, { recursive: true });
    const xdgOpen = join(bin.path, 'xdg-open');
    writeFileSync(xdgOpen, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    chmodSync(xdgOpen, 0o755);
    session = await startSession({
      account: { email: EMAIL, password: 'opener-password' },
      signedIn: true,
      settings: { permissionsOnboardingShown: true },
      backendEnv: { PATH: `${bin.path}:${process.env.PATH}` },
      async prepare({ cloud, here, data }) {
        await cloud.submitInventory(here, [
          { name: 'Space Verb', vendor: 'Acme Audio', type: 'fx', categories: ['Reverb'], bundle_identifier: 'com.acme.spaceverb', vendor_url: 'acme.example/verb' },
        ]);
        const appData = join(data.path, 'com.Varnoth.desktop');
        mkdirSync(appData, { recursive: true });
        writeFileSync(join(appData, 'plugin_paths.json'), JSON.stringify({ paths: { 'com.acme.spaceverb': [{ format: 'VST3', path: FILE }] }, pkg_checked: [] }));
      },
    });
    ({ page, alerts } = session.tab);
    page.setDefaultTimeout(10000);
  });

  after(async () => {
    await session?.stop();
    bin.remove();
  });

  // The text of the alert that `click` brings up (the harness accepts it).
  const alertAfter = async (click) => {
    const before = alerts.length;
    await click();
    await until(async () => alerts.length > before, 'an alert');
    return alerts.at(-1);
  };

  it("shows xdg-open's error when the file manager cannot show a file, and when a link cannot be opened", async () => {
    await until(async () => (await page.getByTestId('plugin-row').count()) > 0, 'the library');
    await page.getByTestId('plugin-row').getByText('Space Verb', { exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Space Verb' });
    await panel.getByTestId('file-on-disk').first().waitFor();
    assert.equal(
      await alertAfter(() => panel.getByTitle('Show in file manager').click()),
      "Could not show the file in the file manager: xdg-open: no method available for opening '/usr/lib/vst3'",
    );
    assert.equal(
      await alertAfter(() => panel.getByTitle('Open in browser: acme.example/verb').click()),
      "Could not open https://acme.example/verb: xdg-open: no method available for opening 'https://acme.example/verb'",
    );
  });
});
