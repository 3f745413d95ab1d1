// Pictures whose file cannot be decoded show their placeholder, never the browser's broken-image
// icon, and a status badge over a picture has a dark backing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { CatalogCard, CatalogRow } from '../catalog/CatalogEntryViews';
import ImageUploadField from '../catalog/ImageUploadField';
import ChainItemPanel from '../chains/ChainItemPanel';
import { CatalogStatusBadge } from '../catalog/catalogStatus';
import type { CatalogEntry, ChainItem } from '../records';
import { bridge } from '../testing/bridgeMock';
import CachedImage from './CachedImage';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

afterEach(() => {
  cleanup();
  bridge.reset();
});

const entry: CatalogEntry = {
  bundleIdentifier: 'com.acme.e',
  name: 'E',
  vendor: 'Acme',
  imageUrl: 'https://cdn.example/broken.png',
  description: null,
  status: 'APPROVED',
  createdAt: '2026-03-07T12:00:00Z',
};

const chainItem: ChainItem = {
  id: 1,
  position: 0,
  notes: null,
  plugin: { id: 7, bundleIdentifier: 'com.acme.e', name: 'E', vendor: 'Acme', categories: null, imageUrl: 'https://cdn.example/broken.png', status: 'APPROVED' },
};

const CASES: [string, ReactElement, string | null][] = [
  ['a library card picture', <CachedImage src="https://cdn.example/broken.png" alt="E" className="plugin-card-picture" />, 'No image'],
  ['a library row thumbnail', <CachedImage src="https://cdn.example/broken.png" compact alt="" className="plugin-row-thumb" />, 'No image'],
  [
    "the details panel's preview",
    <ImageUploadField bundleId="com.acme.e" imageUrl="https://cdn.example/broken.png" displayUrl="image://broken.png" canUpload onUploaded={() => {}} alt="E" showSyncPlaceholder />,
    'No image',
  ],
  ["a chain item's preview", <ChainItemPanel item={chainItem} chainId={3} onClose={() => {}} onNotesChange={() => {}} />, 'No image'],
  ['a catalog card', <CatalogCard entry={entry} selected={false} onClick={() => {}} />, null],
  ['a catalog row', <CatalogRow entry={entry} selected={false} onClick={() => {}} />, null],
];

describe('a picture that cannot be decoded', () => {
  it.each(CASES)('leaves %s with its placeholder', async (_, element, label) => {
    bridge.answer({ get_cached_image_path: '/data/images/broken.png' });
    render(element);
    const img = await vi.waitFor(() => {
      const found = document.querySelector('img');
      if (!found) throw new Error('no picture yet');
      return found;
    });
    await act(async () => fireEvent.error(img));
    expect(document.querySelector('img')).toBeNull();
    if (label) expect(screen.getByRole('img', { name: label })).toBeTruthy();
    else expect(document.querySelector('svg')).not.toBeNull();
  });

  it("keeps the administrator's Replace button over the failed preview", async () => {
    render(<ImageUploadField bundleId="com.acme.e" imageUrl="https://cdn.example/broken.png" canUpload onUploaded={() => {}} alt="E" />);
    await act(async () => fireEvent.error(document.querySelector('img')!));
    expect(screen.getByRole('button', { name: 'Replace' })).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
  });

  it('tries a new address again', async () => {
    const view = render(<CatalogCard entry={entry} selected={false} onClick={() => {}} />);
    await act(async () => fireEvent.error(document.querySelector('img')!));
    view.rerender(<CatalogCard entry={{ ...entry, imageUrl: 'https://cdn.example/new.png' }} selected={false} onClick={() => {}} />);
    expect(document.querySelector('img')?.getAttribute('src')).toBe('https://cdn.example/new.png');
  });
});

describe('a status badge over a picture', () => {
  it.each([
    [true, true],
    [false, false],
  ])('overlay %s has a dark backing under its tint: %s', (overlay, backed) => {
    render(<CatalogStatusBadge status="APPROVED" size="sm" overlay={overlay} />);
    const background = screen.getByTestId('status-badge').getAttribute('style')!;
    expect(background.includes('rgba(15, 17, 23, 0.78)')).toBe(backed);
    // The status's own tint stays (0x22 over a picture, 0x20 elsewhere).
    expect(background).toContain(overlay ? 'rgba(245, 158, 11, 0.133)' : 'rgba(245, 158, 11, 0.125)');
  });
});
