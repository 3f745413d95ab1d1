import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { listen } from '../bridge';
import PullProgressModal from './PullProgressModal';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));

/** The bridge's subscriptions to pull_progress, with a way to send an event to the live ones. */
function fakeEvents() {
  const live = new Set<(p: unknown) => void>();
  let subscriptions = 0;
  vi.mocked(listen).mockImplementation(async (event, handler) => {
    expect(event).toBe('pull_progress');
    subscriptions++;
    live.add(handler as (p: unknown) => void);
    return () => live.delete(handler as (p: unknown) => void);
  });
  return {
    emit: (stage: string, bytes_done = 0, bytes_total = 0) =>
      act(() => live.forEach((h) => h({ stage, current_step: 'step text', bytes_done, bytes_total }))),
    live: () => live.size,
    subscriptions: () => subscriptions,
  };
}

const title = () => screen.getByRole('dialog').querySelector('div > div:nth-child(2)')!.textContent;
const bar = () => screen.getByRole('progressbar').getAttribute('aria-valuenow');

describe('PullProgressModal', () => {
  let events: ReturnType<typeof fakeEvents>;
  beforeEach(() => {
    events = fakeEvents();
  });
  afterEach(cleanup);

  it.each([
    // stage, bytes done, total, title, bar, byte line
    ['connecting', 0, 0, 'Connecting to source machine…', '100', null],
    ['downloading', 1536, 3 * 1048576, 'Downloading plugin…', '0', '1.5 KB / 3.0 MB (0%)'],
    ['downloading', 786432, 1048576, 'Downloading plugin…', '75', '768.0 KB / 1.0 MB (75%)'],
    ['downloading', 5000, 0, 'Downloading plugin…', '100', null],
    ['extracting', 0, 0, 'Extracting archive…', '100', null],
    ['verifying', 0, 0, 'Verifying integrity…', '100', null],
    ['installing', 0, 0, 'Waiting for admin password…', '100', null],
    ['done', 10, 10, 'Done', '100', null],
    ['rebooting', 0, 0, '', '100', null],
  ])('stage %s with %d of %d bytes', async (stage, done, total, text, percent, bytes) => {
    render(<PullProgressModal pluginName="Verb" sourceMachine="Studio" />);
    await act(async () => {});
    events.emit(stage, done, total);
    expect(title()).toBe(text);
    expect(bar()).toBe(percent);
    expect(screen.queryByText(/\(\d+%\)$/)?.textContent ?? null).toBe(bytes);
    expect(screen.getByText('Verb ← Studio')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(screen.getByRole('dialog').querySelector('[data-spinning]')!.getAttribute('data-spinning')).toBe(
      String(stage !== 'done'),
    );
  });

  it('starts afresh for each pull and shows "connecting" until the first event', async () => {
    const { rerender } = render(<PullProgressModal key={1} pluginName="Verb" sourceMachine="Studio" />);
    await act(async () => {});
    events.emit('installing');
    expect(title()).toBe('Waiting for admin password…');
    rerender(<PullProgressModal key={2} pluginName="Verb" sourceMachine="Studio" />);
    await act(async () => {});
    expect(title()).toBe('Connecting to source machine…');
    expect(events.live()).toBe(1);
    events.emit('verifying');
    expect(title()).toBe('Verifying integrity…');
  });

  it('holds no subscription while finalizing and shows its own stage', async () => {
    const { rerender } = render(<PullProgressModal pluginName="Verb" sourceMachine="Studio" />);
    await act(async () => {});
    expect(events.live()).toBe(1);
    rerender(<PullProgressModal pluginName="Verb" sourceMachine="Studio" forceStage="finalizing" />);
    expect(events.live()).toBe(0);
    expect(title()).toBe('Finalizing — updating catalog…');
    events.emit('done');
    expect(title()).toBe('Finalizing — updating catalog…');
    expect(events.subscriptions()).toBe(1);
  });

  it('drops a subscription that arrives after it was closed', async () => {
    const { unmount } = render(<PullProgressModal pluginName="Verb" sourceMachine="Studio" />);
    unmount();
    await act(async () => {});
    expect(events.live()).toBe(0);
  });
});
