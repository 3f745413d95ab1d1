import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createUpdateCheck, isLaterRelease, UPDATE_CHECK_INTERVAL_MS } from './updateCheck';

const release = (uploadedAt: string | null | undefined, version = '1.2.0') => ({
  version,
  downloadUrl: `https://varnoth.example/download/${version}`,
  ...(uploadedAt === undefined ? {} : { uploadedAt }),
});

function setup(answers: (() => Promise<unknown>)[]) {
  const invoke = vi.fn(() => {
    const next = answers.shift();
    return next ? next() : Promise.reject('offline');
  });
  const storeLastSeen = vi.fn(() => Promise.resolve());
  const store = { updateVersion: null as string | null, updateDownloadUrl: 'https://varnoth.example', updateUploadedAt: null as string | null };
  const notice = { open: false };
  const check = createUpdateCheck({
    invoke,
    storeLastSeen,
    release: store,
    openNotice: () => (notice.open = true),
  });
  return { check, invoke, storeLastSeen, store, notice };
}

const ok = (v: unknown) => () => Promise.resolve(v);

describe('update check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    // title, stored last seen, answer, notice, stored time
    ['no upload time: nothing', '2026-01-01T00:00:00Z', release(undefined), false, null],
    ['a null upload time: nothing', null, release(null), false, null],
    ['first check: the current release is stored, not announced', null, release('2026-03-01T10:00:00Z'), false, '2026-03-01T10:00:00Z'],
    ['an equal time: nothing', '2026-03-01T10:00:00Z', release('2026-03-01T10:00:00Z'), false, null],
    ['the same instant written otherwise: nothing', '2026-03-01T10:00:00Z', release('2026-03-01T12:00:00+02:00'), false, null],
    ['an earlier time: nothing', '2026-03-01T10:00:00Z', release('2026-02-01T10:00:00Z'), false, null],
    ['a later time: the notice', '2026-03-01T10:00:00Z', release('2026-03-01T10:00:01Z'), true, null],
    ['an unreadable upload time is never later', '2026-03-01T10:00:00Z', release('soon'), false, null],
    ['an unreadable stored time is never earlier', 'yesterday', release('2026-03-01T10:00:00Z'), false, null],
  ])('%s', async (_title, lastSeen, answer, notice, stored) => {
    const t = setup([ok(answer)]);
    t.check.settingsLoaded(lastSeen);
    t.check.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.notice.open).toBe(notice);
    expect(t.store.updateVersion).toBe(notice ? '1.2.0' : null);
    expect(t.storeLastSeen.mock.calls).toEqual(stored ? [[stored]] : []);
  });

  it('compares only once the start-up settings load has answered', async () => {
    const t = setup([ok(release('2026-03-02T00:00:00Z'))]);
    t.check.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.invoke).toHaveBeenCalledWith('check_app_version');
    expect(t.notice.open).toBe(false);
    t.check.settingsLoaded('2026-03-01T00:00:00Z');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.notice.open).toBe(true);
    expect(t.store).toEqual({
      updateVersion: '1.2.0',
      updateDownloadUrl: 'https://varnoth.example/download/1.2.0',
      updateUploadedAt: '2026-03-02T00:00:00Z',
    });
  });

  it('repeats every 30 minutes until a newer release is found, then stops', async () => {
    const t = setup([
      () => Promise.reject('offline'),
      ok(release('2026-03-01T00:00:00Z')),
      ok(release('2026-04-01T00:00:00Z', '2.0.0')),
    ]);
    t.check.settingsLoaded('2026-03-01T00:00:00Z');
    const stop = t.check.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(t.invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.invoke).toHaveBeenCalledTimes(2);
    expect(t.notice.open).toBe(false);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(t.invoke).toHaveBeenCalledTimes(3);
    expect(t.notice.open).toBe(true);
    expect(t.store.updateVersion).toBe('2.0.0');
    await vi.advanceTimersByTimeAsync(5 * UPDATE_CHECK_INTERVAL_MS);
    expect(t.invoke).toHaveBeenCalledTimes(3);
    stop();
  });

  it('stops repeating when stopped', async () => {
    const t = setup([]);
    t.check.settingsLoaded(null);
    const stop = t.check.start();
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL_MS);
    expect(t.invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['2026-03-02T00:00:00Z', '2026-03-01T00:00:00Z', true],
    ['2026-03-01T00:00:00.001Z', '2026-03-01T00:00:00Z', true],
    ['2026-03-01T00:00:00Z', '2026-03-01T00:00:00Z', false],
    ['', '2026-03-01T00:00:00Z', false],
  ])('isLaterRelease(%j, %j) is %s', (a, b, later) => {
    expect(isLaterRelease(a, b)).toBe(later);
  });
});
