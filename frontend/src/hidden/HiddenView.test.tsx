import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import HiddenView from './HiddenView';
import { invoke } from '../bridge';
import { appStore, initialAppStore, setCache } from '../store';
import { library, machine, plugin } from '../testing/plugins';
import { withLayout } from '../testing/layout';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: (p: string) => p }));

withLayout(1200, 800);

beforeEach(() => {
  Object.assign(appStore, initialAppStore(), {
    currentMachineId: 1,
    hiddenBundleIds: ['com.s', 'com.a', 'com.unknown'],
  });
  setCache(
    library(
      machine(1, 'Studio', [plugin({ name: 'Shared', vendor: 'Acme', bundle_identifier: 'com.s' }), plugin({ name: 'Kept', bundle_identifier: 'com.k' })]),
      machine(2, 'Laptop', [plugin({ name: 'Shared', bundle_identifier: 'com.s' }), plugin({ name: 'Away', bundle_identifier: 'com.a' })]),
    ),
  );
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const rows = () => screen.queryAllByTestId('plugin-row');

describe('HiddenView', () => {
  it('lists one entry per hidden plug-in, labels other machines, counts the found ones', () => {
    render(<HiddenView />);
    expect(screen.getByText('Hidden Plugins')).toBeTruthy();
    expect(screen.getByTestId('hidden-count').textContent).toBe('2 plugins');
    const [away, shared] = rows();
    expect(within(away).getByTitle('Installed on: Laptop')).toBeTruthy();
    expect(within(shared).getByText('Acme')).toBeTruthy();
    expect(within(shared).queryByTitle(/Installed on/)).toBeNull();
    expect(screen.queryByTitle('Add to favorites')).toBeNull();
    expect(screen.queryByTitle('Hide from library')).toBeNull();
    expect(screen.queryByTitle('Select')).toBeNull();
  });

  it.each<[string, string, string | null]>([
    ['trims and ignores case', '  ACME ', 'Shared'],
    ['no match names the trimmed text', ' zzz ', 'No results for "zzz" in hidden plugins.'],
  ])('search %s', (_, text, shown) => {
    render(<HiddenView />);
    fireEvent.change(screen.getByPlaceholderText('Search by name or vendor'), { target: { value: text } });
    expect(screen.getByText(shown!)).toBeTruthy();
    expect(screen.getByTestId('hidden-count').textContent).toBe('2 plugins');
  });

  it('only unknown identifiers: nothing hidden yet', () => {
    appStore.hiddenBundleIds = ['com.unknown'];
    render(<HiddenView />);
    expect(screen.getByText('Nothing hidden yet')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Search by name or vendor')).toBeNull();
  });

  it('restores at once and rolls a refused restore back', async () => {
    let refuse: (e: string) => void = () => {};
    vi.mocked(invoke).mockImplementation(() => new Promise((_, reject) => (refuse = reject)) as never);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<HiddenView />);
    fireEvent.click(within(rows()[0]).getByTitle('Restore to library'));
    expect(invoke).toHaveBeenCalledWith('hidden_remove', { bundleIdentifier: 'com.a' });
    expect(rows().length).toBe(1);
    await act(async () => refuse('HTTP 500'));
    expect(log).toHaveBeenCalledWith('[hidden] unhide failed, rolling back:', 'HTTP 500');
    expect(appStore.hiddenBundleIds).toEqual(['com.s', 'com.unknown', 'com.a']);
    expect(rows().length).toBe(2);
  });
});
