import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import CachedImage from './CachedImage';
import { invoke } from '../bridge';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: (p: string) => `varnoth-img://${p}` }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

/** Answers each command with a promise the test settles itself. */
function deferredBridge() {
  const pending: { cmd: string; url: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  vi.mocked(invoke).mockImplementation(
    (cmd: string, args?: Record<string, unknown>) =>
      new Promise((resolve, reject) => pending.push({ cmd, url: String(args?.url), resolve, reject })) as never,
  );
  // The look-ups go out after the frame that drew the widget, so a call is waited for.
  const take = async (cmd: string, url: string) => {
    const index = () => pending.findIndex((p) => p.cmd === cmd && p.url === url);
    await vi.waitFor(() => {
      if (index() < 0) throw new Error(`no pending ${cmd} for ${url}`);
    });
    return pending.splice(index(), 1)[0];
  };
  return { pending, take };
}

const img = () => document.querySelector('img');

describe('CachedImage and useCachedImage', () => {
  it('shows a cached file at once, without downloading, asked for once the frame that drew it is painted', async () => {
    const bridge = deferredBridge();
    render(<CachedImage src="https://cdn.example/a.png" alt="A" />);
    expect(screen.getByText('Syncing image')).toBeTruthy();
    expect(invoke).not.toHaveBeenCalled();
    await act(async () => (await bridge.take('get_cached_image_path', 'https://cdn.example/a.png')).resolve('/data/images/a.png'));
    expect(img()?.getAttribute('src')).toBe('varnoth-img:///data/images/a.png');
    expect(bridge.pending).toEqual([]);
  });

  it('downloads when the file is not cached, showing the placeholder until it is there', async () => {
    const bridge = deferredBridge();
    render(<CachedImage src="https://cdn.example/b.png" alt="B" />);
    await act(async () => (await bridge.take('get_cached_image_path', 'https://cdn.example/b.png')).resolve(null));
    expect(screen.getByText('Downloading the image from the cloud for offline use. This only needs to happen once.')).toBeTruthy();
    await act(async () => (await bridge.take('cache_image_for_url', 'https://cdn.example/b.png')).resolve('/data/images/b.png'));
    expect(img()?.getAttribute('src')).toBe('varnoth-img:///data/images/b.png');
  });

  it.each([
    ['the look-up fails', 'get_cached_image_path'],
    ['the download fails', 'cache_image_for_url'],
  ])('keeps the placeholder and retries nothing when %s', async (_, failing) => {
    const bridge = deferredBridge();
    render(<CachedImage src="https://cdn.example/c.png" compact />);
    if (failing === 'cache_image_for_url') {
      await act(async () => (await bridge.take('get_cached_image_path', 'https://cdn.example/c.png')).resolve(null));
    }
    await act(async () => (await bridge.take(failing, 'https://cdn.example/c.png')).reject('HTTP 404'));
    expect(screen.getByRole('progressbar')).toBeTruthy();
    expect(img()).toBeNull();
    expect(bridge.pending).toEqual([]);
  });

  it('drops an answer for an address that changed meanwhile, and one after the widget went', async () => {
    const bridge = deferredBridge();
    const { rerender, unmount } = render(<CachedImage src="https://cdn.example/old.png" />);
    const stale = await bridge.take('get_cached_image_path', 'https://cdn.example/old.png');
    rerender(<CachedImage src="https://cdn.example/new.png" />);
    await act(async () => stale.resolve('/data/images/old.png'));
    expect(img()).toBeNull();
    await act(async () => (await bridge.take('get_cached_image_path', 'https://cdn.example/new.png')).resolve(null));
    const download = await bridge.take('cache_image_for_url', 'https://cdn.example/new.png');
    const errors = vi.spyOn(console, 'error');
    unmount();
    await act(async () => download.resolve('/data/images/new.png'));
    expect(errors).not.toHaveBeenCalled();
  });

  it('a new address starts from the placeholder again', async () => {
    const bridge = deferredBridge();
    const { rerender } = render(<CachedImage src="https://cdn.example/1.png" />);
    await act(async () => (await bridge.take('get_cached_image_path', 'https://cdn.example/1.png')).resolve('/i/1.png'));
    expect(img()).not.toBeNull();
    rerender(<CachedImage src="https://cdn.example/2.png" />);
    expect(img()).toBeNull();
    expect(screen.getByText('Syncing image')).toBeTruthy();
  });

  it('asks nothing for an empty address, nor for one that changed before it was painted', async () => {
    deferredBridge();
    render(<CachedImage src="" compact />);
    const { rerender } = render(<CachedImage src="https://cdn.example/gone.png" compact />);
    rerender(<CachedImage src="https://cdn.example/kept.png" compact />);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(vi.mocked(invoke).mock.calls).toEqual([['get_cached_image_path', { url: 'https://cdn.example/kept.png' }]]);
  });
});
