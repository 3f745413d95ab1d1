// The real window, by the system's own input (xdotool, the clicks numbered as the window system
// numbers them, keys repeated by the window system while held): a press on "Card view" 110 ms
// after one on "List view", 4 px or 12 px away, presses it, whether or not the system counts it
// as a double-click's second click; a double-click on a row's hide button hides that plug-in
// only, while the row that moves up under the pointer stays; a held Escape closes the top layer
// alone; a double-click on a row or on Delete leaves the focus in the layer it opened; after a
// hide by Enter the focus is on the next row.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { vst3Bundle } from './bundles.mjs';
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

  it('presses Card view 110 ms after List view, 4 px and 12 px away', async () => {
    const shown = (testId) => evaluate(`!document.querySelector('[data-testid="loading-overlay"]') && !!document.querySelector('[data-testid="${testId}"]')`);
    await until(() => shown('plugin-row'), 'the rows in the window', 60000);
    // Every click that passes the double-click guard, with its control and its number in the series.
    await evaluate(`(() => {
      window.__presses = [];
      document.addEventListener('click', (e) => window.__presses.push([e.target.closest('[title]')?.title, e.detail]), true);
    })()`);
    const [list, card, home] = await evaluate(`['[title="List view"]', '[title="Card view"]', '.header-home'].map((q) => {
      const r = document.querySelector(q).getBoundingClientRect();
      return { left: r.left, right: r.right, y: Math.round(r.top + r.height / 2) };
    })`);
    // A press on the header's empty part between the product name and the buttons, far from
    // both: the next press starts a series of its own.
    const apart = ['mousemove', '--window', win.id, String(Math.round((home.right + list.left) / 2)), String(list.y), 'click', '1'];
    try {
      for (const [gap, second] of [
        [4, 2],
        [12, 1],
      ]) {
        await evaluate(`document.querySelector('[title="Card view"]').click()`);
        await until(() => shown('plugin-card'), 'the cards');
        await evaluate('window.__presses.splice(0)');
        execFileSync('xdotool', apart);
        await until(async () => (await evaluate('window.__presses')).length === 1, 'the press apart');
        await evaluate('window.__presses.splice(0)');
        const [xa, xb] = [Math.round(card.left) - gap / 2, Math.round(card.left) + gap / 2];
        assert.ok(xa > list.left && xa < list.right && xb > card.left && xb < card.right, `the presses on the two buttons (${xa}, ${xb})`);
        execFileSync('xdotool', [
          ...['mousemove', '--window', win.id, String(xa), String(list.y), 'click', '1'],
          ...['sleep', '0.11'],
          ...['mousemove', '--window', win.id, String(xb), String(card.y), 'click', '1'],
        ]);
        await until(async () => (await evaluate('window.__presses')).length === 2, `both presses ${gap} px apart`);
        assert.deepEqual(await evaluate('window.__presses'), [['List view', 1], ['Card view', second]], `${gap} px apart`);
        await until(() => shown('plugin-card'), `Card view pressed ${gap} px beside List view`);
      }
    } finally {
      await evaluate(`document.querySelector('[title="List view"]').click()`);
    }
    await until(() => shown('plugin-row'), 'the rows again');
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

  // Where the focus is, in words: a row's control, a row, a dialog by its name, or the body.
  const FOCUS = `(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the body';
    const row = el.closest('[data-testid="plugin-row"]');
    const rowName = row?.querySelector('[data-testid="plugin-name"]')?.textContent;
    if (row === el) return 'row ' + rowName;
    const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent.trim().slice(0, 40);
    return row ? label + ' in ' + rowName : label;
  })()`;
  const focusBecomes = async (expected, what) => {
    await until(async () => (await evaluate(FOCUS)) === expected, `${what}: the focus on ${expected}`, 5000).catch(() => {});
    assert.equal(await evaluate(FOCUS), expected, what);
  };
  const dialogOpen = (name) => evaluate(`!!document.querySelector('[role="dialog"][aria-label=${JSON.stringify(name)}]:not(.closing)')`);
  const DELETE = `[...document.querySelectorAll('.slide-panel button')].find((b) => b.textContent.includes('Delete plugin from this machine'))`;
  const firstRow = `document.querySelector('[data-testid="plugin-row"]')`;
  const firstName = () => evaluate(`${firstRow}.querySelector('[data-testid="plugin-name"]').textContent`);

  /** Opens the first row's panel from the keyboard; answers the plug-in's name. */
  async function openFirstPanel() {
    const name = await firstName();
    await evaluate(`${firstRow}.focus()`);
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    execFileSync('xdotool', ['key', 'Return']);
    await until(() => dialogOpen(name), 'the panel');
    return name;
  }

  async function closeWithEscape(name) {
    execFileSync('xdotool', ['key', 'Escape']);
    await until(async () => !(await evaluate(`!!document.querySelector('[role="dialog"][aria-label=${JSON.stringify(name)}]')`)), `${name} closed`);
  }

  it('a held Escape over the removal confirmation closes it alone, and the next press the panel', async () => {
    const name = await openFirstPanel();
    await evaluate(`${DELETE}.focus()`);
    execFileSync('xdotool', ['key', 'Return']);
    await until(() => dialogOpen('Delete plugin?'), 'the confirmation');
    await evaluate(`(() => {
      window.__escapes = [];
      window.addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes.push(e.repeat), true);
    })()`);
    // Held for 1.5 s: the window system repeats it.
    execFileSync('xdotool', ['keydown', 'Escape', 'sleep', '1.5', 'keyup', 'Escape']);
    const escapes = await evaluate('window.__escapes');
    assert.ok(escapes.length > 1, `the held Escape repeated (${escapes.length} keydowns)`);
    console.log(`# a held Escape: ${escapes.length} keydowns, ${escapes.filter(Boolean).length} marked as repeats`);
    assert.equal(await dialogOpen('Delete plugin?'), false, 'the confirmation closed');
    assert.equal(await dialogOpen(name), true, 'the panel stays open');
    await focusBecomes('Delete plugin from this machine', 'the confirmation closed by a held Escape');
    await closeWithEscape(name);
    await focusBecomes(`row ${name}`, 'the panel closed by the next Escape');
  });

  it('a double-click on a row, at either end, and on Delete leaves the focus inside the layer it opened', async () => {
    const home = await evaluate(`(() => {
      const [h, l] = [document.querySelector('.header-home').getBoundingClientRect(), document.querySelector('[title="List view"]').getBoundingClientRect()];
      return { x: Math.round((h.right + l.left) / 2), y: Math.round(l.top + l.height / 2) };
    })()`);
    // A press on the header's empty part starts the next series afresh.
    const apart = () => execFileSync('xdotool', ['mousemove', '--window', win.id, String(home.x), String(home.y), 'click', '1']);
    const doubleClick = (x, y) =>
      execFileSync('xdotool', ['mousemove', '--window', win.id, String(Math.round(x)), String(Math.round(y)), 'click', '--repeat', '2', '--delay', '80', '1']);
    const name = await firstName();
    const box = await evaluate(`(() => { const r = ${firstRow}.getBoundingClientRect(); return { left: r.left, right: r.right, y: r.top + r.height / 2 }; })()`);
    for (const [end, x] of [
      ['left', box.left + 3],
      ['right', box.right - 3],
    ]) {
      apart();
      doubleClick(x, box.y);
      await until(() => dialogOpen(name), `the panel opened by a double-click at the ${end} end`);
      await focusBecomes(name, `a double-click at the ${end} end of the row`);
      assert.equal(await dialogOpen(name), true, 'the panel stays open');
      await closeWithEscape(name);
    }

    apart();
    await openFirstPanel();
    const removals = () => session.standin.control.requests().then((all) => all.filter((r) => r.method === 'POST' && r.target.startsWith('/plugins/uninstall')).length);
    const before = await removals();
    // The panel has slid in: its Delete is where it stays.
    await until(async () => !(await evaluate(`document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)`)), 'the panel in place');
    const remove = await evaluate(`(() => { const r = ${DELETE}.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    doubleClick(remove.x, remove.y);
    await until(() => dialogOpen('Delete plugin?'), 'the confirmation opened by a double-click on Delete');
    await focusBecomes('Delete plugin?', 'a double-click on Delete');
    assert.equal(await removals(), before, 'nothing deleted');
    await closeWithEscape('Delete plugin?');
    await focusBecomes('Delete plugin from this machine', 'the confirmation closed');
    await closeWithEscape(name);
  });

  it('Enter on "Hide from library" gives the focus to the row after it; held down, it hides one plug-in', async () => {
    const rows = `[...document.querySelectorAll('[data-testid="plugin-row"] [data-testid="plugin-name"]')].map((n) => n.textContent)`;
    await until(
      async () => (await evaluate(`!document.querySelector('[data-testid="loading-overlay"]') && ${rows}.length`)) >= 3,
      'three rows to hide from',
      60000,
    );
    const before = await evaluate(rows);
    await evaluate(`${firstRow}.querySelector('[title="Hide from library"]').focus()`);
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    execFileSync('xdotool', ['key', 'Return']);
    await until(async () => (await evaluate(rows)).length === before.length - 1, 'the row hidden');
    await focusBecomes(`Hide from library in ${before[1]}`, 'Enter on the hide button');
    execFileSync('xdotool', ['keydown', 'Return', 'sleep', '1', 'keyup', 'Return']);
    await until(async () => (await evaluate(rows)).length === before.length - 2, 'the next row hidden');
    await focusBecomes(`Hide from library in ${before[2]}`, 'Enter held on the next hide button');
    assert.deepEqual(await evaluate(rows), before.slice(2), 'one row hidden by the held Enter');
  });
});

describe('the real window on a computer scanned for the first time', { skip: windowSkip || presenceSkip }, () => {
  let session;
  let win;
  const evaluate = async (expression) => JSON.parse((await win.page.evaluate(`JSON.stringify(${expression})`)) ?? 'null');

  before(async () => {
    session = await startSession({
      dataPrefix: 'window-scan',
      account: { email: 'window.scan@example.com', password: 'window-password' },
      settings: { permissionsOnboardingShown: true },
      open: false,
      prepare(s) {
        const vst3 = join(s.data.path, 'home', '.vst3');
        vst3Bundle(vst3, 'Warm Verb.vst3', 'Warm Verb', 'Fx|Reverb');
        vst3Bundle(vst3, 'Keys.vst3', 'Keys', 'Instrument');
      },
    });
    await session.backend.stop();
    session.backend = undefined;
    win = await openWindow(session.data.path, session.standin.url);
  });

  after(async () => {
    await win?.stop();
    await session?.stop();
  });

  it('the first scan summary after signing in, closed by Escape, gives the focus to a control of the view', async () => {
    const summary = `document.querySelector('[role="dialog"][aria-label="Scan Complete"]')`;
    await until(() => evaluate(`!!${summary}`), 'the first scan summary', 60000);
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    execFileSync('xdotool', ['key', 'Escape']);
    await until(async () => !(await evaluate(`!!${summary}`)), 'the summary closed');
    const focus = `(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'the body';
      return el.closest('main') && el.tabIndex >= 0 ? el.textContent.trim() + ' in the view' : el.outerHTML.slice(0, 80);
    })()`;
    await until(async () => (await evaluate(focus)) !== 'the body', 'the focus off the body', 5000).catch(() => {});
    assert.equal(await evaluate(focus), 'All in the view');
  });
});
