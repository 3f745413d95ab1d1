import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import LibraryView from './LibraryView';
import { appStore, initialAppStore, setCache, updateMachinePlugins } from '../store';
import { library, machine, manyPlugins, plugin } from '../testing/plugins';
import { withLayout } from '../testing/layout';
import { painted } from '../testing/paint';

vi.mock('../bridge', () => ({ invoke: vi.fn(() => new Promise(() => {})), listen: vi.fn(), convertFileSrc: (p: string) => p }));

withLayout(1200, 800);

const here = machine(1, 'Studio', [
  plugin({ name: 'Aurora', plugin_type: 'instrument', categories: null, bundle_identifier: 'com.n.aurora' }),
  plugin({ name: 'Aurora FX', categories: ['Reverb'], bundle_identifier: 'com.n.aurora' }),
  plugin({ name: 'Space Verb', vendor: 'Acme', categories: ['Reverb'], bundle_identifier: 'com.a.verb' }),
  plugin({ name: 'Tape Echo', vendor: 'Acme', categories: ['Delay'], bundle_identifier: 'com.a.echo' }),
  plugin({ name: 'H-Reverb', vendor: 'Waves Audio', categories: ['Reverb'], bundle_identifier: 'com.WavesAudio.H' }),
]);
const there = machine(2, 'Laptop', [plugin({ name: 'Road Delay', categories: ['Delay'], bundle_identifier: 'com.m.road' })], 'MacBookPro18,3');

beforeEach(() => {
  Object.assign(appStore, initialAppStore(), {
    selectedMachineId: 1,
    currentMachineId: 1,
    loading: false,
  });
  setCache(library(here, there));
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const count = () => screen.getByTestId('result-count').textContent;
const input = () => screen.getByRole('textbox') as HTMLInputElement;
const rows = () => screen.queryAllByTestId('plugin-row').map((r) => within(r).getAllByText(/./)[0].textContent);
const sidebar = () => screen.getByRole('complementary');
const entry = (name: RegExp | string) => within(sidebar()).getByRole('button', { name });
const sidebarEntries = () => within(sidebar()).getAllByRole('button').map((b) => b.textContent);

/** The view as it stands once its first frame is on screen, the sidebar's categories drawn. */
async function show() {
  render(<LibraryView />);
  await painted();
}

describe('LibraryView', () => {
  it('lists this machine with categories, the count of distinct plug-ins and the search placeholder', async () => {
    await show();
    expect(sidebarEntries()).toEqual([
      'All',
      'Instruments1',
      'Reverb2',
      'Delay1',
      'Other1',
      'StudioMac14,2',
      'LaptopMacBookPro18,3',
    ]);
    expect(within(entry(/Studio/)).getByTitle('This machine')).toBeTruthy();
    expect(within(entry(/Laptop/)).queryByTitle('This machine')).toBeNull();
    expect(count()).toBe('4 plugins');
    expect(input().placeholder).toBe('Search in All…');
    expect(document.activeElement).toBe(input());
    // The date and time stay on one line together, so a narrow sidebar never leaves "PM" alone.
    const synced = screen.getByTestId('synced-at');
    expect(synced.textContent).toMatch(/^Synced \S/);
    expect(getComputedStyle(synced.querySelector('span')!).whiteSpace).toBe('nowrap');
    expect(rows()).toEqual(['Aurora', 'Aurora FX', 'Space Verb', 'Tape Echo', 'H-Reverb']);
  });

  it('draws the rows of a new library first and its categories once that frame is painted', async () => {
    render(<LibraryView />);
    expect(rows()).toEqual(['Aurora', 'Aurora FX', 'Space Verb', 'Tape Echo', 'H-Reverb']);
    expect(count()).toBe('4 plugins');
    expect(sidebarEntries()).toEqual(['All', 'StudioMac14,2', 'LaptopMacBookPro18,3']);
    await painted();
    expect(sidebarEntries().slice(0, 5)).toEqual(['All', 'Instruments1', 'Reverb2', 'Delay1', 'Other1']);
    // A replaced library keeps the categories on screen until its own follow.
    act(() => {
      updateMachinePlugins((m) => m.id === 1, (list) => list.filter((p) => p.name !== 'Tape Echo'));
    });
    expect(rows()).toEqual(['Aurora', 'Aurora FX', 'Space Verb', 'H-Reverb']);
    expect(sidebarEntries().slice(0, 5)).toEqual(['All', 'Instruments1', 'Reverb2', 'Delay1', 'Other1']);
    await painted();
    expect(sidebarEntries().slice(0, 4)).toEqual(['All', 'Instruments1', 'Reverb2', 'Other1']);
  });

  it('a category empties the search, changes the placeholder, drops type badges and chips, and refocuses', async () => {
    await show();
    fireEvent.change(input(), { target: { value: 'acme' } });
    expect(count()).toBe('2 plugins');
    input().blur();
    act(() => fireEvent.click(entry('Reverb2')));
    expect(appStore.search).toBe('');
    expect(input().placeholder).toBe('Search in Reverb…');
    expect(rows()).toEqual(['Space Verb', 'H-Reverb']);
    expect(screen.queryByText('FX')).toBeNull();
    expect(within(screen.getAllByTestId('plugin-row')[0]).getByText('Reverb').classList.contains('cat-badge')).toBe(false);
    expect(document.activeElement).toBe(input());
  });

  it('a chip in the All view picks its category and empties the search', async () => {
    await show();
    fireEvent.change(input(), { target: { value: 'tape' } });
    act(() => fireEvent.click(within(screen.getByTestId('plugin-row')).getByText('Delay')));
    expect(appStore.selectedCategory).toBe('Delay');
    expect(appStore.search).toBe('');
    expect(appStore.selectedPlugin).toBeNull();
  });

  it('switching machine resets category and search; only this machine offers selection, never Waves', async () => {
    await show();
    const circles = () => screen.queryAllByTitle('Select').length;
    expect(circles()).toBe(4);
    act(() => fireEvent.click(entry('Delay1')));
    fireEvent.change(input(), { target: { value: 'x' } });
    act(() => fireEvent.click(entry(/Laptop/)));
    expect([appStore.selectedMachineId, appStore.selectedCategory, appStore.search]).toEqual([2, null, '']);
    await painted();
    expect(sidebarEntries().slice(0, 2)).toEqual(['All', 'Delay1']);
    expect(rows()).toEqual(['Road Delay']);
    expect(circles()).toBe(0);
  });

  it('opens the panel with a plain copy of the clicked plug-in', async () => {
    await show();
    fireEvent.click(screen.getByText('Tape Echo'));
    expect(appStore.selectedPlugin?.name).toBe('Tape Echo');
    appStore.selectedPlugin!.name = 'writable';
    expect(appStore.selectedPlugin?.name).toBe('writable');
  });

  it.each<[string, () => void, string]>([
    ['a machine gone from the library', () => (appStore.selectedMachineId = 9), 'No plugins found'],
    ['no library', () => setCache(null), 'No machines in the database. Click Scan to add this one, or Sync if data should be there.'],
  ])('%s: "All" alone and no plug-ins', async (_, change, text) => {
    change();
    await show();
    expect(within(sidebar()).getAllByRole('button')[0].textContent).toBe('All');
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('Try a different category or search query')).toBeTruthy();
    expect(count()).toBe('0 plugins');
  });

  it('a changed library shows at once', async () => {
    await show();
    act(() => {
      updateMachinePlugins((m) => m.id === 1, (list) => list.filter((_, i) => i !== 2));
    });
    expect(rows()).toEqual(['Aurora', 'Aurora FX', 'Tape Echo', 'H-Reverb']);
    expect(count()).toBe('3 plugins');
  });

  it('hiding drops a plug-in from the list and the counts at once', async () => {
    await show();
    act(() => {
      appStore.hiddenBundleIds = ['com.a.verb'];
    });
    expect(count()).toBe('3 plugins');
    expect(within(sidebar()).getByRole('button', { name: 'Reverb1' })).toBeTruthy();
  });

  it('a query typed, changed and deleted lists the same plug-ins in library order with the same count', async () => {
    await show();
    const steps: [category: string | null, query: string, names: string[], count: string][] = [
      [null, 'a', ['Aurora', 'Aurora FX', 'Space Verb', 'Tape Echo', 'H-Reverb'], '4 plugins'],
      [null, 'AC', ['Space Verb', 'Tape Echo'], '2 plugins'],
      [null, 'ac', ['Space Verb', 'Tape Echo'], '2 plugins'],
      [null, 're', ['H-Reverb'], '1 plugin'],
      [null, 'verb', ['Space Verb', 'H-Reverb'], '2 plugins'],
      [null, ' echo', ['Tape Echo'], '1 plugin'],
      [null, 'echo ', [], '0 plugins'],
      [null, 'aurora', ['Aurora', 'Aurora FX'], '1 plugin'],
      [null, '', ['Aurora', 'Aurora FX', 'Space Verb', 'Tape Echo', 'H-Reverb'], '4 plugins'],
      ['Reverb', 'acme', ['Space Verb'], '1 plugin'],
      ['Reverb', 'AUDIO', ['H-Reverb'], '1 plugin'],
      ['Reverb', '', ['Space Verb', 'H-Reverb'], '2 plugins'],
      ['Other', 'fx', ['Aurora FX'], '1 plugin'],
    ];
    for (const [category, query, names, n] of steps) {
      if (appStore.selectedCategory !== category) act(() => fireEvent.click(entry(new RegExp(`^${category ?? 'All'}`))));
      fireEvent.change(input(), { target: { value: query } });
      expect([category, query, rows(), count()]).toEqual([category, query, names, n]);
    }
  });

  it('with 10,000 plug-ins draws a window of rows and a typed character updates list and count', async () => {
    setCache(library(machine(1, 'Studio', manyPlugins(10000))));
    await show();
    expect(count()).toBe('10000 plugins');
    expect(screen.getAllByTestId('plugin-row').length).toBeLessThan(60);
    fireEvent.change(input(), { target: { value: '0999' } });
    expect(input().value).toBe('0999');
    expect(count()).toBe('11 plugins');
    expect(rows()[0]).toBe('Plugin 00999');
  }, 30000);
});
