import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { CatalogEntry } from '../records';
import { appStore } from '../store';
import { bridge, deferred } from '../testing/bridgeMock';
import { profile, resetPage } from '../testing/fixtures';
import AdminCatalogView from './AdminCatalogView';
import CatalogActions from './CatalogActions';
import { withDescription, withImage } from './CatalogDetailPanel';
import DescriptionSection from './DescriptionSection';
import ImageUploadField, { uploadNames } from './ImageUploadField';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

const flush = () => act(async () => {});

function entry(n: number, over: Partial<CatalogEntry> = {}): CatalogEntry {
  return { bundleIdentifier: `com.acme.e${n}`, name: `Entry ${n}`, vendor: 'Acme', imageUrl: null, description: null, status: 'PENDING', createdAt: '2026-03-07T12:00:00Z', ...over };
}
const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => entry(from + i));

// A stand-in for the viewport observer: tests bring the marker into view by hand.
const observers = new Set<{ cb: IntersectionObserverCallback; live: boolean }>();
class FakeObserver {
  private rec: { cb: IntersectionObserverCallback; live: boolean };
  constructor(cb: IntersectionObserverCallback) {
    this.rec = { cb, live: true };
    observers.add(this.rec);
  }
  observe() {}
  disconnect() {
    this.rec.live = false;
    observers.delete(this.rec);
  }
}
async function markerInView() {
  for (const o of [...observers]) if (o.live) o.cb([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver);
  await flush();
}

const rows = () => screen.queryAllByTestId('catalog-row');

beforeEach(() => {
  resetPage();
  observers.clear();
  vi.stubGlobal('IntersectionObserver', FakeObserver);
  appStore.profile = profile({ role: 'ADMIN' });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('AdminCatalogView paging', () => {
  it('pages by 50, drops repeats, retries a refused page and counts the total', async () => {
    const cases: { name: string; pages: (CatalogEntry[] | 'refuse')[]; views: number; offsets: number[]; shown: number; footer: string | null }[] = [
      { name: '50 then 37', pages: [range(0, 50), range(50, 37)], views: 2, offsets: [0, 50], shown: 87, footer: '87 plugins total' },
      { name: 'repeats dropped', pages: [range(0, 50), [...range(48, 2), ...range(50, 10)]], views: 2, offsets: [0, 50], shown: 60, footer: '60 plugins total' },
      { name: 'refused page retried', pages: [range(0, 50), 'refuse', range(50, 1)], views: 3, offsets: [0, 50, 50], shown: 51, footer: '51 plugins total' },
      { name: 'short first page', pages: [range(0, 1)], views: 2, offsets: [0], shown: 1, footer: '1 plugin total' },
    ];
    for (const c of cases) {
      resetPage();
      appStore.profile = profile({ role: 'ADMIN' });
      let call = 0;
      bridge.on('admin_get_catalog', () => {
        const page = c.pages[call++];
        return page === 'refuse' ? Promise.reject('HTTP 502 Bad Gateway') : page;
      });
      render(<AdminCatalogView />);
      await flush();
      for (let i = 0; i < c.views; i++) await markerInView();
      expect(bridge.callsOf('admin_get_catalog'), c.name).toEqual(c.offsets.map((offset) => ({ status: 'PENDING', limit: 50, offset })));
      expect(rows(), c.name).toHaveLength(c.shown);
      expect(screen.queryByText(/ total$/)?.textContent ?? null, c.name).toBe(c.footer);
      cleanup();
    }
  });

  it('sends no status for All, shows each tab empty state, and drops a further page asked before the latest first page', async () => {
    const further = deferred<CatalogEntry[]>();
    bridge.on('admin_get_catalog', ({ offset }) => (offset === 0 ? [] : further.promise));
    render(<AdminCatalogView />);
    await flush();
    expect(screen.getByText('No pending plugins')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: /All/ }));
    await flush();
    expect(bridge.callsOf('admin_get_catalog')[1]).toEqual({ limit: 50, offset: 0 });
    expect(screen.getByText('Catalog is empty')).toBeTruthy();

    bridge.calls.length = 0;
    bridge.on('admin_get_catalog', ({ offset }) => (offset === 0 ? range(0, 50) : further.promise));
    fireEvent.click(screen.getByRole('tab', { name: /Rejected/ }));
    await flush();
    await markerInView();
    expect(bridge.callsOf('admin_get_catalog')).toEqual([
      { status: 'REJECTED', limit: 50, offset: 0 },
      { status: 'REJECTED', limit: 50, offset: 50 },
    ]);
    fireEvent.click(screen.getByLabelText('Refresh'));
    await flush();
    further.resolve(range(100, 5));
    await flush();
    expect(rows()).toHaveLength(50);
  });

  it('shows the error of a first page, cards, and a date as in Mar 7, 2026', async () => {
    bridge.on('admin_get_catalog', () => Promise.reject('Forbidden'));
    render(<AdminCatalogView />);
    await flush();
    expect(screen.getByText('Forbidden')).toBeTruthy();
    bridge.on('admin_get_catalog', () => [entry(1, { status: 'SUCCESS', description: 'Warm tape' })]);
    fireEvent.click(screen.getByLabelText('Refresh'));
    await flush();
    expect(within(rows()[0]).getByText('Mar 7, 2026')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Card view'));
    const card = screen.getByTestId('catalog-card');
    expect(within(card).getByText('Warm tape')).toBeTruthy();
    expect(within(card).getByTestId('status-badge').textContent).toBe('SUCCESS');
  });

  it('shows Access Denied to a non-administrator and sends nothing', async () => {
    for (const who of [null, profile({ role: 'USER' })]) {
      resetPage();
      appStore.profile = who;
      render(<AdminCatalogView />);
      await flush();
      expect(screen.getByText('Access Denied')).toBeTruthy();
      expect(screen.getByText('This section is only available to administrators.')).toBeTruthy();
      expect(bridge.calls).toEqual([]);
      cleanup();
    }
  });
});

describe('CatalogDetailPanel', () => {
  async function openWith(e: CatalogEntry) {
    bridge.on('admin_get_catalog', () => [e]);
    render(<AdminCatalogView />);
    await flush();
    fireEvent.click(rows()[0]);
    return within(screen.getByTestId('slide-panel'));
  }

  it('offers the buttons the status and the image allow', async () => {
    const cases = [
      { status: 'PENDING', image: null, approve: 'Upload an image first', reject: true },
      { status: 'PENDING', image: 'https://img/x.png', approve: 'Approve this plugin', reject: true },
      { status: 'REJECTED', image: 'https://img/x.png', approve: 'Approve this plugin', reject: false },
      { status: 'APPROVED', image: 'https://img/x.png', approve: null, reject: true },
      { status: 'SUCCESS', image: 'https://img/x.png', approve: null, reject: false },
    ];
    for (const c of cases) {
      resetPage();
      appStore.profile = profile({ role: 'ADMIN' });
      const panel = await openWith(entry(1, { status: c.status, imageUrl: c.image }));
      const approve = panel.queryByRole('button', { name: /Approve/ }) as HTMLButtonElement | null;
      expect(approve?.title ?? null, c.status).toBe(c.approve);
      if (approve) expect(approve.disabled, c.status).toBe(c.image === null);
      expect(panel.queryByRole('button', { name: /Reject/ }) !== null, c.status).toBe(c.reject);
      if (!c.image) expect((panel.getByRole('button', { name: /Generate description/ }) as HTMLButtonElement).title).toBe('Upload an image first');
      cleanup();
    }
  });

  it('approves and rejects, badges following, and shows a refusal under the buttons', async () => {
    bridge.on('admin_approve_catalog', () => 'SUCCESS');
    bridge.on('admin_set_catalog_status', () => Promise.reject('Not allowed'));
    const panel = await openWith(entry(1, { imageUrl: 'https://img/x.png' }));
    fireEvent.click(panel.getByRole('button', { name: /Reject/ }));
    expect(panel.getByText('Rejecting…')).toBeTruthy();
    expect((panel.getByRole('button', { name: /Approve/ }) as HTMLButtonElement).disabled).toBe(true);
    await flush();
    expect(panel.getByRole('alert').textContent).toBe('Not allowed');
    fireEvent.click(panel.getByRole('button', { name: /Approve/ }));
    await flush();
    expect(bridge.callsOf('admin_approve_catalog')).toEqual([{ bundleId: 'com.acme.e1' }]);
    expect(bridge.callsOf('admin_set_catalog_status')).toEqual([{ bundleId: 'com.acme.e1', status: 'REJECTED' }]);
    expect(within(rows()[0]).getByTestId('status-badge').textContent).toBe('SUCCESS');
    expect(within(screen.getByTestId('slide-panel')).getAllByTestId('status-badge')[0].textContent).toBe('SUCCESS');
  });

  it('gives the local status after an upload or a generation', () => {
    const cases = [
      { name: 'upload, pending, no description', e: entry(1), run: (e: CatalogEntry) => withImage(e, 'u'), status: 'APPROVED' },
      { name: 'upload, with description', e: entry(1, { status: 'REJECTED', description: 'd' }), run: (e: CatalogEntry) => withImage(e, 'u'), status: 'SUCCESS' },
      { name: 'upload, rejected, no description', e: entry(1, { status: 'REJECTED' }), run: (e: CatalogEntry) => withImage(e, 'u'), status: 'REJECTED' },
      { name: 'generation, with image', e: entry(1, { status: 'APPROVED', imageUrl: 'u' }), run: (e: CatalogEntry) => withDescription(e, 't'), status: 'SUCCESS' },
      { name: 'generation, no image', e: entry(1), run: (e: CatalogEntry) => withDescription(e, 't'), status: 'PENDING' },
    ];
    for (const c of cases) expect(c.run(c.e).status, c.name).toBe(c.status);
  });

  it('uploads through the chooser, from the clipboard and by pasting, with the file name and type of the image', async () => {
    expect([uploadNames('image/png'), uploadNames('image/JPEG'), uploadNames('')]).toEqual([
      { filename: 'image.png', mimeType: 'image/png' },
      { filename: 'image.jpeg', mimeType: 'image/JPEG' },
      { filename: 'image.png', mimeType: 'image/png' },
    ]);
    const gate = deferred<unknown>();
    bridge.on('admin_upload_catalog_image', () => gate.promise);
    const denied = vi.fn(() => Promise.reject(new DOMException('denied', 'NotAllowedError')));
    vi.stubGlobal('navigator', { ...navigator, clipboard: { read: denied } });
    const panel = await openWith(entry(1));
    const chooser = panel.getByTestId('image-chooser') as HTMLInputElement;
    const clicked = vi.spyOn(chooser, 'click');
    fireEvent.click(panel.getByText('Click or press ⌘V to paste image'));
    await flush();
    expect(clicked).toHaveBeenCalledTimes(1);
    fireEvent.change(chooser, { target: { files: [new File([new Uint8Array([1, 2, 255])], 'shot.jpg', { type: 'image/jpeg' })] } });
    await flush();
    expect(bridge.callsOf('admin_upload_catalog_image')).toEqual([{ bundleId: 'com.acme.e1', bytes: [1, 2, 255], filename: 'image.jpeg', mimeType: 'image/jpeg' }]);
    expect(panel.getByText('Uploading…')).toBeTruthy();
    // The panel stays open while the upload runs.
    expect((panel.getAllByLabelText('Close')[0] as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(getComputedStyle(screen.getByTestId('slide-panel')).animation).toContain('slideInRight');
    gate.resolve({ url: 'https://img/new.png', size: 3, mimeType: 'image/jpeg', width: null, height: null });
    await flush();
    expect(within(rows()[0]).getByTestId('status-badge').textContent).toBe('APPROVED');
    expect((screen.getByAltText('Entry 1') as HTMLImageElement).src).toBe('https://img/new.png');

    bridge.on('admin_upload_catalog_image', () => Promise.reject('HTTP 413 Payload Too Large'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const pasted = new Event('paste') as ClipboardEvent;
    const file = new File([new Uint8Array([9])], 'x', { type: '' });
    Object.defineProperty(pasted, 'clipboardData', { value: { items: [{ type: 'text/plain', getAsFile: () => null }, { type: 'image/png', getAsFile: () => file }] } });
    await act(async () => {
      window.dispatchEvent(pasted);
    });
    await flush();
    expect(bridge.callsOf('admin_upload_catalog_image')[1]).toEqual({ bundleId: 'com.acme.e1', bytes: [9], filename: 'image.png', mimeType: 'image/png' });
    expect(screen.getByText('Upload failed: HTTP 413 Payload Too Large')).toBeTruthy();

    const png = new Blob([new Uint8Array([7, 8])], { type: 'image/png' });
    vi.stubGlobal('navigator', { ...navigator, clipboard: { read: async () => [{ types: ['text/html', 'image/png'], getType: async () => png }] } });
    bridge.on('admin_upload_catalog_image', () => ({ url: 'https://img/3.png', size: 2, mimeType: 'image/png', width: 1, height: 1 }));
    fireEvent.click(screen.getByText('Replace'));
    await flush();
    await flush();
    expect(bridge.callsOf('admin_upload_catalog_image')[2]).toEqual({ bundleId: 'com.acme.e1', bytes: [7, 8], filename: 'image.png', mimeType: 'image/png' });
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('generates a trimmed description and reports an empty one as a failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const answers = ['', '  A warm tape saturator.\n\nUse it gently.  '];
    bridge.on('admin_generate_catalog_description', () => answers.shift());
    const panel = await openWith(entry(1, { status: 'APPROVED', imageUrl: 'https://img/x.png' }));
    fireEvent.click(panel.getByRole('button', { name: /Generate description/ }));
    await flush();
    expect(panel.getByText('Generation failed: Empty response')).toBeTruthy();
    fireEvent.click(panel.getByRole('button', { name: /Generate description/ }));
    await flush();
    const p = within(screen.getByTestId('slide-panel'));
    expect(p.getByText('A warm tape saturator.').tagName).toBe('P');
    expect(p.getByText('Use it gently.')).toBeTruthy();
    expect(p.getByRole('button', { name: /Regenerate/ })).toBeTruthy();
    expect(within(rows()[0]).getByTestId('status-badge').textContent).toBe('SUCCESS');
  });
});

// A part's busy flag reaches the panel in the same update as the part's own state: a panel that
// heard of it a render later would still refuse to close just after the answer is shown.
describe('busy flags of the panel\'s parts', () => {
  const image = new File([new Uint8Array([1])], 'x.png', { type: 'image/png' });
  it.each<[string, string, (report: (busy: boolean) => void) => JSX.Element, () => void]>([
    ['approving', 'admin_approve_catalog', (report) => <CatalogActions entry={entry(1, { imageUrl: 'u' })} onUpdated={() => {}} onBusyChange={report} />, () => fireEvent.click(screen.getByRole('button', { name: /Approve/ }))],
    ['rejecting', 'admin_set_catalog_status', (report) => <CatalogActions entry={entry(1)} onUpdated={() => {}} onBusyChange={report} />, () => fireEvent.click(screen.getByRole('button', { name: /Reject/ }))],
    ['generating', 'admin_generate_catalog_description', (report) => <DescriptionSection bundleId="com.acme.e1" description={null} canGenerate onGenerated={() => {}} onGeneratingChange={report} />, () => fireEvent.click(screen.getByRole('button', { name: /Generate description/ }))],
    ['uploading', 'admin_upload_catalog_image', (report) => <ImageUploadField bundleId="com.acme.e1" imageUrl={null} canUpload onUploaded={() => {}} alt="x" onUploadingChange={report} />, () => fireEvent.change(screen.getByTestId('image-chooser'), { target: { files: [image] } })],
  ])('%s is reported before its command goes out and cleared when it ends', async (_, cmd, part, start) => {
    const report = vi.fn();
    const gate = deferred<unknown>();
    let reportedWhenSent: boolean[] = [];
    bridge.on(cmd, () => {
      reportedWhenSent = report.mock.calls.map((c) => c[0]);
      return gate.promise;
    });
    render(part(report));
    start();
    await flush();
    expect(reportedWhenSent).toEqual([true]);
    gate.resolve(cmd === 'admin_upload_catalog_image' ? { url: 'https://img/n.png' } : 'Text');
    await flush();
    expect(report.mock.calls.map((c) => c[0])).toEqual([true, false]);
  });
});

describe('media widgets without upload or generation', () => {
  it('shows the preview and the description only when there is one, with no actions', () => {
    const cases = [
      { name: 'neither', imageUrl: null, description: null, preview: false, text: false },
      { name: 'both', imageUrl: 'https://img/x.png', description: 'Line one\nLine two', preview: true, text: true },
    ];
    for (const c of cases) {
      render(
        <>
          <ImageUploadField bundleId="com.a" imageUrl={c.imageUrl} displayUrl={c.imageUrl ? 'image://x' : null} canUpload={false} onUploaded={() => {}} showSyncPlaceholder alt="X" />
          <DescriptionSection bundleId="com.a" description={c.description} canGenerate={false} onGenerated={() => {}} />
        </>,
      );
      expect(screen.queryByText('Preview') !== null, c.name).toBe(c.preview);
      expect(screen.queryByText('Description') !== null, c.name).toBe(c.text);
      expect(screen.queryByText('Replace'), c.name).toBeNull();
      expect(screen.queryByRole('button'), c.name).toBeNull();
      if (c.text) expect(screen.getByText('Line two')).toBeTruthy();
      cleanup();
    }
  });
});
