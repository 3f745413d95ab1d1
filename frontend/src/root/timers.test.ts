import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore, setCache, updateMachinePlugins } from '../store';
import { bridge } from '../testing/bridgeMock';
import { copy, library, machine, plugin, resetPage } from '../testing/fixtures';
import { schedulePersistCache } from './persist';
import { followImageProgress } from './startup';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

beforeEach(() => {
  resetPage();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('schedulePersistCache', () => {
  it('writes three edits within 500 ms once, with the library as it stands when the timer fires', async () => {
    bridge.on('persist_cache', () => null);
    setCache(copy(library(machine(1, 'M', 'x', [plugin({ name: 'A' })]))));
    const rename = (fields: object) => updateMachinePlugins(() => true, ([p]) => [{ ...p, ...fields }]);
    for (const [i, name] of ['B', 'C', 'D'].entries()) {
      rename({ name });
      schedulePersistCache();
      await vi.advanceTimersByTimeAsync(i < 2 ? 200 : 0);
    }
    await vi.advanceTimersByTimeAsync(499);
    expect(bridge.callsOf('persist_cache')).toEqual([]);
    rename({ vendor: 'Later' });
    await vi.advanceTimersByTimeAsync(1);
    const written = bridge.callsOf('persist_cache');
    expect(written).toHaveLength(1);
    expect(written[0].data).toMatchObject({ machines: [{ plugins: [{ name: 'D', vendor: 'Later' }] }] });
    expect(JSON.parse(JSON.stringify(written[0].data))).toEqual(JSON.parse(JSON.stringify(appStore.cache)));
  });

  it('hands the library back with the account it was answered for, through every edit', async () => {
    bridge.on('persist_cache', () => null);
    setCache(copy({ ...library(machine(1, 'M', 'x', [plugin({ name: 'A' })])), profile_id: 'p1' }));
    updateMachinePlugins(() => true, ([p]) => [{ ...p, is_favorite: true }]);
    schedulePersistCache();
    await vi.advanceTimersByTimeAsync(500);
    const [written] = bridge.callsOf('persist_cache');
    expect(written.data).toMatchObject({ profile_id: 'p1', machines: [{ plugins: [{ name: 'A', is_favorite: true }] }] });
  });

  it('writes nothing without a library and only logs a refused write', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    schedulePersistCache();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.calls).toEqual([]);
    setCache(library());
    schedulePersistCache();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.commands()).toEqual(['persist_cache']);
    expect(error).toHaveBeenCalledWith('[cache] persist failed:', 'Command persist_cache not found');
  });
});

describe('image download progress', () => {
  it('shows each payload and clears 1,500 ms after the last one, a new payload cancelling the clearing', async () => {
    const release = followImageProgress();
    await vi.advanceTimersByTimeAsync(0);
    bridge.emit('image_sync_progress', { current: 1, total: 2, downloaded: 1, done: false });
    expect(appStore.imageSync).toEqual({ current: 1, total: 2, downloaded: 1 });
    bridge.emit('image_sync_progress', { current: 2, total: 2, downloaded: 1, done: true });
    await vi.advanceTimersByTimeAsync(1000);
    bridge.emit('image_sync_progress', { current: 0, total: 0, downloaded: 0, done: true });
    await vi.advanceTimersByTimeAsync(1499);
    expect(appStore.imageSync).toEqual({ current: 0, total: 0, downloaded: 0 });
    await vi.advanceTimersByTimeAsync(1);
    expect(appStore.imageSync).toBeNull();
    release();
    expect(bridge.listening('image_sync_progress')).toBe(0);
  });

  it('shows a burst of payloads as its first at once and its latest a moment later', async () => {
    const release = followImageProgress();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 1; i <= 500; i++) bridge.emit('image_sync_progress', { current: i, total: 500, downloaded: i - 1, done: i === 500 });
    expect(appStore.imageSync).toEqual({ current: 1, total: 500, downloaded: 0 });
    await vi.advanceTimersByTimeAsync(100);
    expect(appStore.imageSync).toEqual({ current: 500, total: 500, downloaded: 499 });
    await vi.advanceTimersByTimeAsync(1399);
    expect(appStore.imageSync).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(appStore.imageSync).toBeNull();
    release();
  });
});
