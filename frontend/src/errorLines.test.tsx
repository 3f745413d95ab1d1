// Error lines that show a text from outside: a long word in it (an address, a path) wraps
// anywhere inside its box instead of running past the box and the window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import AuthScreen from './auth/AuthScreen';
import AdminCatalogView from './catalog/AdminCatalogView';
import CatalogActions from './catalog/CatalogActions';
import ImageUploadField from './catalog/ImageUploadField';
import ChainsView from './chains/ChainsView';
import { appStore } from './store';
import { bridge } from './testing/bridgeMock';
import { profile, resetPage } from './testing/fixtures';

vi.mock('./bridge', () => import('./testing/bridgeMock'));

const LONG_WORD = 'https://api.varnoth.example/' + 'v1/plugins/com.acme.'.repeat(40) + 'unreachable';
const flush = () => act(async () => {});
const type = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

beforeEach(() => {
  resetPage();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
});
afterEach(cleanup);

const CASES: [string, () => Promise<void>][] = [
  [
    'the sign-in card',
    async () => {
      bridge.on('auth_login', () => Promise.reject(LONG_WORD));
      render(<AuthScreen />);
      type('Email', 'ann@example.com');
      fireEvent.click(screen.getByRole('button', { name: 'Next' }));
      type('Password', 'secret-password');
      fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    },
  ],
  [
    'the new chain form',
    async () => {
      bridge.answer({ chains_list: [] }).on('chain_create', () => Promise.reject(LONG_WORD));
      render(<ChainsView />);
      await flush();
      fireEvent.click(screen.getByText('New chain'));
      type('Chain name…', 'Vocals');
      fireEvent.click(screen.getByText('Create'));
    },
  ],
  [
    "the catalog's list",
    async () => {
      appStore.profile = profile({ role: 'ADMIN' });
      bridge.on('admin_get_catalog', () => Promise.reject(LONG_WORD));
      render(<AdminCatalogView />);
    },
  ],
  [
    "the catalog entry's moderation",
    async () => {
      bridge.on('admin_set_catalog_status', () => Promise.reject(LONG_WORD));
      const entry = { bundleIdentifier: 'com.acme.e', name: 'E', vendor: null, imageUrl: null, description: null, status: 'PENDING', createdAt: '2026-03-07T12:00:00Z' };
      render(<CatalogActions entry={entry} onUpdated={() => {}} onBusyChange={() => {}} />);
      fireEvent.click(screen.getByRole('button', { name: /Reject/ }));
    },
  ],
  [
    "the catalog's image upload",
    async () => {
      bridge.on('admin_upload_catalog_image', () => Promise.reject(LONG_WORD));
      render(<ImageUploadField bundleId="com.acme.e" imageUrl={null} canUpload onUploaded={() => {}} alt="E" />);
      fireEvent.change(screen.getByTestId('image-chooser'), { target: { files: [new File([new Uint8Array([1])], 'a.png', { type: 'image/png' })] } });
    },
  ],
];

describe('a long word in an error line', () => {
  it.each(CASES)('wraps anywhere in %s', async (_, show) => {
    await show();
    await flush();
    await flush();
    const line = screen.getByText((_, el) => !!el && el.children.length === 0 && (el.textContent ?? '').includes(LONG_WORD));
    expect(getComputedStyle(line).overflowWrap).toBe('anywhere');
  });
});
