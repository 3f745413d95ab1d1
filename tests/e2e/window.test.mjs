// The real window, by the system's own input: a double-click (xdotool, as the X server numbers
// it) on a row's hide button hides that plug-in only, while the row that moves up under the
// pointer stays.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { startSession, until } from './harness.mjs';
import { presenceSkip } from './lan.mjs';
import { openWindow, windowSkip } from './window.mjs';

const PLUGINS = ['Amber Delay', 'Birch Delay', 'Cedar Delay', 'Dune Delay'].map((name, i) => ({
  name,
  vendor: 'Window Works',
  categories: ['Delay'],
  bundle_identifier: `com.window.p${i + 1}`,
}));

describe('the real window', { skip: windowSkip || presenceSkip }, () => {
  let session;
  let win;
  // Another program's window of the same title, as a desktop's own copy would be: never driven.
  let other;
  const evaluate = async (expression) => JSON.parse((await win.page.evaluate(`JSON.stringify(${expression})`)) ?? 'null');

  before(async () => {
    session = await startSession({
      account: { email: 'window.clicks@example.com', password: 'window-password' },
      settings: { permissionsOnboardingShown: true },
      open: false,
      prepare: ({ cloud, here }) => cloud.submitInventory(here, PLUGINS),
    });
    // The window signs in with what the bridge stored, on the same data folder.
    await session.backend.stop();
    session.backend = undefined;
    other = spawn('xmessage', ['-title', 'Varnoth', '-geometry', '800x600+1450+0', "another program's window titled Varnoth"], { stdio: 'ignore' });
    win = await openWindow(session.data.path, session.standin.url);
  });

  after(async () => {
    other?.kill();
    await win?.stop();
    await session?.stop();
  });

  it("a double-click on a row's hide button hides one plug-in", async () => {
    const rows = `[...document.querySelectorAll('[data-testid="plugin-row"] [data-testid="plugin-name"]')].map((n) => n.textContent)`;
    await until(
      async () => (await evaluate(`!document.querySelector('[data-testid="loading-overlay"]') && ${rows}.length`)) === PLUGINS.length,
      'the rows in the window',
      60000,
    );
    const before = await evaluate(rows);
    // Every click the page receives, numbered as the system numbered it.
    const target = await evaluate(`(() => {
      window.__clicks = [];
      window.addEventListener('click', (e) => window.__clicks.push(e.detail), true);
      const button = document.querySelector('[data-testid="plugin-row"] [title="Hide from library"]');
      const r = button.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    })()`);
    execFileSync('xdotool', ['mousemove', '--window', win.id, String(target.x), String(target.y)]);
    await until(() => evaluate(`!!document.querySelector('[title="Hide from library"]:hover')`), 'the pointer over the first hide button');
    execFileSync('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
    await until(async () => (await evaluate('window.__clicks')).includes(2), 'the second click of the double-click');
    await until(async () => (await evaluate(rows)).length < PLUGINS.length, 'the hidden row gone');
    assert.deepEqual(await evaluate(rows), before.slice(1), 'the next row stays');
    const hides = (await session.standin.control.requests()).filter((r) => r.method === 'POST' && r.target.startsWith('/profile/hidden-plugins/'));
    const first = PLUGINS.find((p) => p.name === before[0]);
    assert.deepEqual(
      hides.map((r) => r.target),
      [`/profile/hidden-plugins/${first.bundle_identifier}`],
    );
    assert.equal(other.exitCode, null, "the other window titled Varnoth is still open");
  });
});
