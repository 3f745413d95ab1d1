// The page against the real back end: start-up commands, the first screen, the document and
// the theme.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { invokeBridge, screenshot, startSession } from './harness.mjs';

const DEFAULT_SETTINGS = {
  viewMode: 'list',
  startInFavorites: false,
  dismissedUpdateVersion: null,
  lastSeenReleaseAt: null,
  permissionsOnboardingShown: false,
};

describe('start screen through the automation bridge', () => {
  let session;
  let backend;
  let page;
  const pageErrors = [];
  const answers = {};

  before(async () => {
    // No cloud service: the first screen needs none. The page is opened here, so the first
    // commands' answers can be caught.
    session = await startSession({ standin: false, open: false });
    backend = session.backend;
    page = await session.browser.context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') pageErrors.push(m.text());
    });
    const answered = ['load_settings', 'auth_load'].map((cmd) =>
      page
        .waitForResponse((r) => new URL(r.url()).pathname === `/invoke/${cmd}`)
        .then(async (r) => {
          answers[cmd] = { status: r.status(), body: await r.text(), headers: r.request().headers() };
        }),
    );
    await page.goto(backend.url);
    await Promise.all(answered);
  });

  after(() => session?.stop());

  it('loads the default settings of a fresh data folder', () => {
    const { status, body, headers } = answers.load_settings;
    assert.equal(status, 200);
    assert.equal(headers['x-bridge-token'], backend.token);
    const reply = JSON.parse(body);
    assert.deepEqual(reply, { ok: DEFAULT_SETTINGS });
    assert.deepEqual(Object.keys(reply.ok), Object.keys(DEFAULT_SETTINGS));
  });

  it('shows the sign-in card when no account is stored', async () => {
    const { status, body } = answers.auth_load;
    assert.equal(status, 200);
    assert.deepEqual(JSON.parse(body), { ok: { token: null, profile: null } });
    const card = page.getByTestId('auth-card');
    await card.waitFor();
    assert.match(await card.textContent(), /Sign in/);
    assert.equal(await page.getByRole('banner').count(), 0);
    await screenshot(page, 'signin', 'email');
  });

  it("answers this machine's name and model as two texts", async () => {
    const info = await invokeBridge(backend, 'get_current_machine_info');
    assert.ok(Array.isArray(info) && info.length === 2, JSON.stringify(info));
    assert.ok(info.every((s) => typeof s === 'string' && s.length > 0), JSON.stringify(info));
  });

  it('serves the document and the theme the screens rely on', async () => {
    const facts = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const root = getComputedStyle(document.documentElement);
      const keyframes = [...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .filter((rule) => rule instanceof CSSKeyframesRule)
        .map((rule) => rule.name)
        .sort();
      const script = document.querySelector('script[type="module"]');
      const sheet = document.querySelector('link[rel="stylesheet"]');
      const icon = document.querySelector('link[rel="icon"]');
      return {
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        viewport: document.querySelector('meta[name="viewport"]')?.getAttribute('content'),
        bodyChildren: [...document.body.children].map((e) => `${e.tagName}#${e.id}`),
        script: [script?.getAttribute('src'), script?.hasAttribute('crossorigin')],
        sheet: [sheet?.getAttribute('href'), sheet?.hasAttribute('crossorigin')],
        icon: icon?.getAttribute('href'),
        background: body.backgroundColor,
        color: body.color,
        fontSize: body.fontSize,
        userSelect: body.userSelect,
        accent: root.getPropertyValue('--accent').trim(),
        radius: root.getPropertyValue('--radius').trim(),
        rootHeight: document.getElementById('root').getBoundingClientRect().height,
        viewportHeight: window.innerHeight,
        keyframes,
      };
    });
    assert.equal(facts.lang, 'en');
    assert.equal(facts.charset, 'UTF-8');
    assert.equal(facts.title, 'Varnoth');
    assert.equal(facts.viewport, 'width=device-width, initial-scale=1.0');
    assert.deepEqual(facts.bodyChildren, ['DIV#root']);
    assert.match(facts.script[0], /^\/assets\/index-[\w-]+\.js$/);
    assert.match(facts.sheet[0], /^\/assets\/index-[\w-]+\.css$/);
    assert.equal(facts.script[1], true);
    assert.equal(facts.sheet[1], true);
    // The favicon is served, so the browser's request for it logs no failed load.
    assert.equal(facts.icon, '/favicon.png');
    const icon = await page.request.get(new URL(facts.icon, backend.url).href);
    assert.equal(icon.status(), 200);
    assert.equal(icon.headers()['content-type'], 'image/png');
    assert.equal(facts.background, 'rgb(15, 17, 23)');
    assert.equal(facts.color, 'rgb(226, 232, 240)');
    assert.equal(facts.fontSize, '15px');
    assert.equal(facts.userSelect, 'none');
    assert.equal(facts.accent, '#6366f1');
    assert.equal(facts.radius, '8px');
    assert.equal(facts.rootHeight, facts.viewportHeight);
    assert.deepEqual(facts.keyframes, ['fadeIn', 'fadeOut', 'pulse', 'slideInRight', 'slideInUp', 'slideOutRight', 'slideUpIn', 'spin']);
    assert.deepEqual(pageErrors, []);
  });
});
