// Accounts through the page against the real back end and the cloud stand-in: sign-up with the
// e-mailed code, the main layout, sign-out, a refused password, a password reset, and a broken
// service.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  LARGE_TEXT_SIZE,
  WINDOW_SIZES,
  pasteCode,
  screenshot,
  screenshotSizes,
  signIn,
  startSession,
  typeCode,
  until,
  untilHeaderFree,
  untilSignedIn,
} from './harness.mjs';
import { presenceSkip } from './lan.mjs';

const EMAIL = 'eve.flow@example.com';
const TYPED_EMAIL = '  Eve.Flow@Example.COM ';
const PASSWORD = 'first-password';
const NEW_PASSWORD = 'second-password';

describe('accounts through the page', { skip: presenceSkip }, () => {
  let session;
  let data;
  let standin;
  let tab;

  const errorLine = () => tab.page.getByRole('alert').textContent();
  const mainLayout = () => tab.page.getByTestId('main-layout');

  async function signOutThroughDialog(shot) {
    await untilHeaderFree(tab.page);
    await tab.page.getByTitle(`Logout (${EMAIL})`).click();
    const dialog = tab.page.getByRole('dialog', { name: 'Sign out?' });
    await dialog.waitFor();
    if (shot) await screenshot(tab.page, 'signout', 'dialog');
    await dialog.getByRole('button', { name: 'Sign out' }).click();
    await tab.page.getByTestId('auth-card').waitFor();
  }

  before(async () => {
    session = await startSession();
    ({ data, standin, tab } = session);
  });

  after(() => session?.stop());

  it('creates an account with the e-mailed code and reaches the main layout', async () => {
    const { page } = tab;
    await page.getByTestId('auth-card').waitFor();
    await page.getByText('Create account').click();
    await page.getByText('Register').waitFor();
    // The e-mail field has the focus: what is typed goes there.
    await page.keyboard.type(TYPED_EMAIL);
    // (An e-mail field's value drops the spaces round it.)
    assert.equal(await page.getByPlaceholder('Email').inputValue(), TYPED_EMAIL.trim());
    await screenshotSizes(page, 'signup', 'email-focus', [...WINDOW_SIZES, LARGE_TEXT_SIZE]);
    await page.keyboard.press('Enter');
    await page.getByText('Code sent to your email. Valid for 10 minutes.').waitFor();
    const requests = await standin.control.requests();
    const codeRequest = requests.find((r) => r.target === '/auth/email-verification/request');
    assert.deepEqual(JSON.parse(codeRequest.body), { email: EMAIL, purpose: 'register' });
    await screenshot(page, 'signup', 'code');

    await typeCode(page, await standin.codeFor(EMAIL, 'register'));
    await page.getByPlaceholder('Password').waitFor();
    await screenshot(page, 'signup', 'password');

    await page.getByPlaceholder('Password').fill('1234567');
    await page.getByRole('button', { name: 'Register' }).click();
    await until(async () => (await page.getByRole('alert').count()) > 0, 'the error line');
    assert.equal(await errorLine(), 'Password must be at least 8 characters');
    assert.equal(await page.getByPlaceholder('Password').count(), 1);
    await screenshot(page, 'signup', 'password-refused');

    await page.getByPlaceholder('Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Register' }).click();
    await mainLayout().waitFor({ timeout: 20000 });
    assert.equal(await page.getByTitle(`Logout (${EMAIL})`).count(), 1);
    // The first scan of this new machine starts by itself; it ends with its own alert when the
    // scan cannot run here, and nothing else is reported.
    await untilHeaderFree(page);
    assert.deepEqual(
      tab.alerts.filter((a) => !a.startsWith('Scan error: ')),
      [],
    );
    assert.ok(tab.alerts.length <= 1, tab.alerts.join('\n'));
    assert.deepEqual(session.unexpectedErrors(), []);
    await screenshot(page, 'main', 'layout');
  });

  it('signs out through the confirmation back to the sign-in card', async () => {
    await signOutThroughDialog(true);
    assert.equal(await tab.page.getByRole('banner').count(), 0);
  });

  it('shows the service refusal of a wrong password on the password step', async () => {
    const { page } = tab;
    await signIn(page, EMAIL, 'not-the-password');
    await until(async () => (await page.getByRole('alert').count()) > 0, 'the error line');
    assert.equal(await errorLine(), 'Invalid email or password');
    assert.equal(await page.getByPlaceholder('Password').count(), 1);
    await screenshot(page, 'signin', 'wrong-password');
    await page.getByText('Back to email').click();
  });

  it('resets the password: the new one is accepted and the old one refused', async () => {
    const { page } = tab;
    // By keyboard alone: the link takes Enter, and the field of the new mode the focus.
    await page.getByText('Forgot password').focus();
    await page.keyboard.press('Enter');
    await page.getByText('Reset password').waitFor();
    // The e-mail field, still holding the address of the sign-in, has the focus: typing
    // replaces what it selects.
    await page.keyboard.press('Control+A');
    await page.keyboard.type(EMAIL);
    assert.equal(await page.getByPlaceholder('Email').inputValue(), EMAIL);
    await screenshotSizes(page, 'reset', 'email-focus', [...WINDOW_SIZES, LARGE_TEXT_SIZE]);
    await page.getByRole('button', { name: 'Next' }).click();
    // The code pasted as a mail shows it, in two groups.
    const code = await standin.codeFor(EMAIL, 'password-reset');
    await pasteCode(page, `${code.slice(0, 3)} - ${code.slice(3)}`);
    await page.getByPlaceholder('New password (min 6)').fill(NEW_PASSWORD);
    await screenshot(page, 'reset', 'password');
    await page.getByRole('button', { name: 'Set password' }).click();
    await page.getByText('Password updated. Sign in now.').waitFor();
    assert.equal(await page.getByPlaceholder('Email').inputValue(), EMAIL);
    await screenshot(page, 'reset', 'done');

    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByPlaceholder('Password').fill(NEW_PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await mainLayout().waitFor({ timeout: 20000 });
    await signOutThroughDialog(false);

    await signIn(page, EMAIL, PASSWORD);
    await until(async () => (await page.getByRole('alert').count()) > 0, 'the error line');
    assert.equal(await errorLine(), 'Invalid email or password');
    await page.getByText('Back to email').click();
  });

  it('takes the right code typed from the first box after a refused one, key by key or at once', async () => {
    const { page } = tab;
    for (const delay of [80, 0]) {
      await page.getByText('Forgot password').click();
      await page.getByPlaceholder('Email').fill(EMAIL);
      await page.getByRole('button', { name: 'Next' }).click();
      const code = await standin.codeFor(EMAIL, 'password-reset');
      const wrong = [...code].map((d) => String((Number(d) + 1) % 10)).join('');
      await typeCode(page, wrong);
      await until(async () => (await page.getByRole('alert').count()) > 0, 'the refusal');
      assert.equal(await errorLine(), 'Error: Invalid code');
      if (delay) await screenshotSizes(page, 'reset', 'code-refused', [WINDOW_SIZES[0], LARGE_TEXT_SIZE]);
      await page.getByLabel('Digit 1').click();
      await page.keyboard.type(code, { delay });
      await page.getByPlaceholder('New password (min 6)').waitFor();
      const verified = (await standin.control.requests()).filter((r) => r.target === '/auth/email-verification/verify').slice(-2);
      assert.deepEqual(
        verified.map((r) => JSON.parse(r.body).code),
        [wrong, code],
        `typed ${delay ? `${delay} ms a key` : 'at once'}: the refused code and the right one, each once`,
      );
      await page.getByText('Back to email').click();
      await page.getByText('I already have an account').click();
    }
  });

  it('keeps the library when the service breaks, and shows the client text at sign-in', async () => {
    const { page } = tab;
    await signIn(page, EMAIL, NEW_PASSWORD);
    await untilSignedIn(page);
    const cacheFile = join(data.path, 'com.Varnoth.desktop', 'cache.json');
    const cacheBefore = readFileSync(cacheFile, 'utf8');
    tab.alerts.length = 0;

    await standin.control.fault({ method: 'GET', path: '/machines', status: 503, body: '{"error":"Service temporarily unavailable"}' });
    await page.getByRole('button', { name: 'Sync' }).click();
    await until(() => tab.alerts.length > 0, 'the sync alert');
    assert.deepEqual(tab.alerts, ['Sync error: Service temporarily unavailable']);
    await untilHeaderFree(page);
    assert.equal(await mainLayout().count(), 1);
    assert.equal(readFileSync(cacheFile, 'utf8'), cacheBefore);
    await screenshot(page, 'main', 'sync-error');

    // An error text of most of the machine list's bound (1 MiB) is shown as its readable beginning.
    await standin.control.clearFaults();
    tab.alerts.length = 0;
    await standin.control.fault({ method: 'GET', path: '/machines', status: 503, body: JSON.stringify({ error: 'x'.repeat(1000 * 1000) }) });
    await page.getByRole('button', { name: 'Sync' }).click();
    await until(() => tab.alerts.length > 0, 'the sync alert of a long error', 30000);
    assert.equal(tab.alerts.length, 1);
    assert.equal(tab.alerts[0].length, 4000, tab.alerts[0].slice(0, 100));
    assert.match(tab.alerts[0], /^Sync error: x+…$/);
    await untilHeaderFree(page);

    await standin.control.clearFaults();
    await standin.stop();
    tab.alerts.length = 0;
    await page.getByRole('button', { name: 'Sync' }).click();
    await until(() => tab.alerts.length > 0, 'the sync alert');
    assert.equal(tab.alerts.length, 1);
    assert.match(tab.alerts[0], /^Sync error: \S/);
    assert.equal(readFileSync(cacheFile, 'utf8'), cacheBefore);

    await signOutThroughDialog(false);
    await signIn(page, EMAIL, NEW_PASSWORD);
    await until(async () => (await page.getByRole('alert').count()) > 0, 'the error line');
    const text = await errorLine();
    assert.ok(text.length > 0 && !/^HTTP \d/.test(text), text);
    assert.equal(await page.getByPlaceholder('Password').count(), 1);
    await screenshot(page, 'signin', 'service-down');
    await page.getByText('Back to email').click();
    assert.equal(await page.getByPlaceholder('Email').inputValue(), EMAIL);
  });
});
