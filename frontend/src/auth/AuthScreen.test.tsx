import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { appStore } from '../store';
import { bridge, deferred } from '../testing/bridgeMock';
import { profile, resetPage } from '../testing/fixtures';
import AuthScreen from './AuthScreen';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

beforeEach(resetPage);
afterEach(cleanup);

const button = (name: string) => screen.getByRole('button', { name });
const type = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const errorLine = () => screen.queryByRole('alert')?.textContent ?? null;
const flush = () => act(async () => {});

async function toCodeStep(mode: 'Create account' | 'Forgot password', email = 'ann@example.com') {
  fireEvent.click(screen.getByText(mode));
  type('Email', email);
  fireEvent.click(button('Next'));
  await flush();
}

function paste(text: string) {
  fireEvent.paste(screen.getByLabelText('Digit 1'), { clipboardData: { getData: () => text } });
}

describe('e-mail step', () => {
  it.each([
    ['Sign in', null],
    ['Register', 'Create account'],
    ['Reset password', 'Forgot password'],
  ])('refuses an address without "@" in the %s mode without a request', (title, link) => {
    render(<AuthScreen />);
    if (link) fireEvent.click(screen.getByText(link));
    expect(screen.getByText(title)).toBeTruthy();
    type('Email', 'ann.example.com');
    fireEvent.click(button('Next'));
    expect(errorLine()).toBe('Enter a valid email');
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ['Sign in', []],
    ['Register', ['Create account']],
    ['Reset password', ['Forgot password']],
    ['Sign in', ['Create account', 'I already have an account']],
  ])('focuses the e-mail field in the %s mode (links clicked: %j)', (title, links) => {
    render(<AuthScreen />);
    for (const name of links) {
      // A click focuses the link first, as in a browser; the switch then removes it.
      const link = screen.getByText(name);
      link.focus();
      fireEvent.click(link);
    }
    expect(screen.getByText(title)).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Email'));
  });

  it('moves on to the password in the sign-in mode without a request', () => {
    render(<AuthScreen />);
    type('Email', 'ann@example.com');
    fireEvent.keyDown(screen.getByPlaceholderText('Email'), { key: 'Enter' });
    expect(screen.getByPlaceholderText('Password')).toBeTruthy();
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ['Create account', 'register'],
    ['Forgot password', 'password-reset'],
  ])('%s sends the trimmed, lower-cased address with its purpose, and "Resend code" asks again', async (link, purpose) => {
    bridge.on('auth_request_code', () => null);
    render(<AuthScreen />);
    await toCodeStep(link as never, '  Ann.Lee@Example.COM ');
    expect(screen.getByText('Code sent to your email. Valid for 10 minutes.')).toBeTruthy();
    expect(screen.getByLabelText('Digit 1')).toBeTruthy();
    fireEvent.click(screen.getByText('Resend code'));
    await flush();
    expect(bridge.callsOf('auth_request_code')).toEqual([
      { email: 'ann.lee@example.com', purpose },
      { email: 'ann.lee@example.com', purpose },
    ]);
    expect(screen.getByText('Code sent to your email. Valid for 10 minutes.')).toBeTruthy();
  });

  it('shows a rejection unchanged and stays on the step; busy disables the button', async () => {
    const answer = deferred();
    bridge.on('auth_request_code', () => answer.promise);
    render(<AuthScreen />);
    fireEvent.click(screen.getByText('Create account'));
    type('Email', 'ann@example.com');
    fireEvent.click(button('Next'));
    expect(button('…')).toHaveProperty('disabled', true);
    fireEvent.click(button('…'));
    await act(async () => answer.reject('Too many requests, try again later'));
    expect(errorLine()).toBe('Too many requests, try again later');
    expect(screen.getByPlaceholderText('Email')).toBeTruthy();
    expect(bridge.callsOf('auth_request_code')).toHaveLength(1);
  });
});

describe('code step', () => {
  it.each([
    ['a wrong code answered false', () => false, 'Error: Invalid code', true],
    ['a refused verification', () => Promise.reject('Verification code expired'), 'Verification code expired', true],
    ['a valid code', () => true, null, false],
  ])('%s', async (_name, verify, error, staysOnCode) => {
    bridge.answer({ auth_request_code: null, auth_verify_code: verify });
    render(<AuthScreen />);
    await toCodeStep('Create account');
    paste('12-34 56');
    await flush();
    expect(bridge.callsOf('auth_verify_code')).toEqual([{ email: 'ann@example.com', purpose: 'register', code: '123456' }]);
    expect(errorLine()).toBe(error);
    expect(screen.queryByLabelText('Digit 1') !== null).toBe(staysOnCode);
    if (!staysOnCode) expect(screen.queryByText('Code sent to your email. Valid for 10 minutes.')).toBeNull();
    // A refused code is gone from the boxes, and the first box has the focus for the next one.
    if (staysOnCode) {
      const boxes = [1, 2, 3, 4, 5, 6].map((i) => screen.getByLabelText(`Digit ${i}`) as HTMLInputElement);
      expect(boxes.map((b) => b.value).join('')).toBe('');
      expect(document.activeElement).toBe(boxes[0]);
    }
  });

  it('after a refused code, the right one typed digit by digit from the first box is sent once and moves on', async () => {
    let answer = false;
    bridge.answer({ auth_request_code: null, auth_verify_code: () => answer });
    render(<AuthScreen />);
    await toCodeStep('Create account');
    paste('111111');
    await flush();
    expect(errorLine()).toBe('Error: Invalid code');
    answer = true;
    const first = screen.getByLabelText('Digit 1');
    fireEvent.click(first);
    for (const digit of '482913') fireEvent.change(document.activeElement!, { target: { value: digit } });
    await flush();
    expect(bridge.callsOf('auth_verify_code').map((c) => c.code)).toEqual(['111111', '482913']);
    expect(screen.queryByLabelText('Digit 1')).toBeNull();
  });

  it('refuses an incomplete code on Confirm', async () => {
    bridge.answer({ auth_request_code: null });
    render(<AuthScreen />);
    await toCodeStep('Create account');
    paste('123');
    fireEvent.click(button('Confirm'));
    expect(errorLine()).toBe('Code must be 6 digits');
    expect(bridge.callsOf('auth_verify_code')).toEqual([]);
  });
});

describe('password step', () => {
  it.each([
    ['12345', 'Minimum 6 characters', 0],
    ['123456', null, 1],
  ])('a password %j', async (password, error, sent) => {
    bridge.on('auth_login', () => profile());
    render(<AuthScreen />);
    type('Email', 'ann@example.com');
    fireEvent.click(button('Next'));
    type('Password', password);
    fireEvent.click(button('Sign in'));
    await flush();
    expect(errorLine()).toBe(error);
    expect(bridge.callsOf('auth_login')).toHaveLength(sent);
    expect(appStore.profile?.id ?? null).toBe(sent ? 'p1' : null);
  });

  it('registers after a verified code and puts the profile into the store', async () => {
    bridge.answer({ auth_request_code: null, auth_verify_code: true, auth_register: profile({ id: 'new' }) });
    render(<AuthScreen />);
    await toCodeStep('Create account', 'Ann@Example.com');
    paste('654321');
    await flush();
    type('Password', 'long enough');
    fireEvent.keyDown(screen.getByPlaceholderText('Password'), { key: 'Enter' });
    await flush();
    expect(bridge.callsOf('auth_register')).toEqual([{ email: 'ann@example.com', password: 'long enough' }]);
    expect(appStore.profile?.id).toBe('new');
  });

  it('ends a reset on the sign-in mode with the address kept and the info shown', async () => {
    bridge.answer({ auth_request_code: null, auth_verify_code: true, auth_password_reset: null });
    render(<AuthScreen />);
    await toCodeStep('Forgot password');
    paste('111111');
    await flush();
    type('New password (min 6)', 'brand new');
    fireEvent.click(button('Set password'));
    await flush();
    expect(bridge.callsOf('auth_password_reset')).toEqual([{ email: 'ann@example.com', newPassword: 'brand new' }]);
    expect(screen.getByText('Sign in')).toBeTruthy();
    expect((screen.getByPlaceholderText('Email') as HTMLInputElement).value).toBe('ann@example.com');
    expect(screen.getByText('Password updated. Sign in now.')).toBeTruthy();
    expect(errorLine()).toBeNull();
  });

  it('"Back to email" and a mode switch empty the code and the password but keep the address', async () => {
    bridge.answer({ auth_request_code: null });
    render(<AuthScreen />);
    type('Email', 'ann@example.com');
    fireEvent.click(button('Next'));
    type('Password', 'secret1');
    fireEvent.click(screen.getByText('Back to email'));
    expect((screen.getByPlaceholderText('Email') as HTMLInputElement).value).toBe('ann@example.com');
    fireEvent.click(button('Next'));
    expect((screen.getByPlaceholderText('Password') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByText('Create account'));
    expect(screen.getByText('Register')).toBeTruthy();
    expect(screen.getByText('I already have an account')).toBeTruthy();
    expect(screen.queryByText('Forgot password')).toBeNull();
    expect((screen.getByPlaceholderText('Email') as HTMLInputElement).value).toBe('ann@example.com');
  });
});
