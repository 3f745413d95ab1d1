import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import UpdateModal from './UpdateModal';
import PermissionsOnboardingModal from './PermissionsOnboardingModal';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));

describe('UpdateModal', () => {
  afterEach(cleanup);

  it.each([
    // button, address, seen, opened
    ['Download 2.0.0', 'https://varnoth.example/download', true, true],
    ['Download 2.0.0', 'http://varnoth.example/download', true, true],
    ['Download 2.0.0', 'file:///Applications/Evil.app', true, false],
    ['Download 2.0.0', 'x-apple.systempreferences:com.apple.preference.security', true, false],
    ['Download 2.0.0', 'javascript:alert(1)', true, false],
    ['Download 2.0.0', 'not an address', true, false],
    ['Close', 'https://varnoth.example/download', true, false],
  ])('%s with %j marks the release seen (%s) and opens it in a new window (%s)', (button, url, seen, opened) => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onDownload = vi.fn();
    const onDismiss = vi.fn();
    render(<UpdateModal version="2.0.0" downloadUrl={url} onDownload={onDownload} onDismiss={onDismiss} />);
    expect(screen.getByText('New version available')).toBeTruthy();
    expect(screen.getByText('2.0.0').parentElement!.textContent).toBe(
      'Varnoth 2.0.0 is ready to download. Install it to get the latest features and fixes.',
    );
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(onDownload.mock.calls.length + onDismiss.mock.calls.length).toBe(seen ? 1 : 0);
    expect(open.mock.calls).toEqual(opened ? [[url, '_blank', 'noopener,noreferrer']] : []);
    expect(error).toHaveBeenCalledTimes(button.startsWith('Download') && !opened ? 1 : 0);
  });
});

describe('PermissionsOnboardingModal', () => {
  afterEach(cleanup);

  it.each(['Got it', 'Close'])('%s closes it', (button) => {
    const onClose = vi.fn();
    render(<PermissionsOnboardingModal onClose={onClose} />);
    expect(screen.getByText('Welcome to Varnoth')).toBeTruthy();
    expect(screen.getByText('App Management')).toBeTruthy();
    expect(screen.getByText('If you accidentally clicked Deny —')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
