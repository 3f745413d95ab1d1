import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { DragEndEvent } from '@dnd-kit/core';
import type { ChainDetail, ChainItem, ChainSummary } from '../records';
import { appStore, setCache } from '../store';
import { bridge, deferred } from '../testing/bridgeMock';

type Deferred<T> = ReturnType<typeof deferred<T>>;
import { copy, library, machine, plugin, resetPage } from '../testing/fixtures';
import { painted } from '../testing/paint';
import ChainsView from './ChainsView';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

// The grid's drag-end handler, taken from the sorting component as the editor gives it.
let dragEnd: ((e: Pick<DragEndEvent, 'active' | 'over'>) => void) | null = null;
vi.mock('@dnd-kit/core', async (importOriginal) => {
  const real = await importOriginal<typeof import('@dnd-kit/core')>();
  return {
    ...real,
    DndContext: (props: Parameters<typeof real.DndContext>[0]) => {
      dragEnd = props.onDragEnd as typeof dragEnd;
      return createElement(real.DndContext, props);
    },
  };
});

const flush = () => act(async () => {});
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function item(id: number, position: number, over: Partial<ChainItem> = {}): ChainItem {
  return {
    id,
    position,
    notes: null,
    plugin: { id: 100 + id, bundleIdentifier: `com.acme.i${id}`, name: `Item ${id}`, vendor: 'acme', categories: ['Delay'], imageUrl: null, status: 'APPROVED' },
    ...over,
  };
}

function detail(id: number, items: ChainItem[], over: Partial<ChainDetail> = {}): ChainDetail {
  return { id, name: `Chain ${id}`, description: null, type: 'track', createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', items, ...over };
}

function summary(c: ChainDetail, itemsCount = c.items.length): ChainSummary {
  return { id: c.id, name: c.name, description: c.description, type: c.type, itemsCount, createdAt: c.createdAt, updatedAt: c.updatedAt };
}

/** Opens the view on the given chains, answering chain_get from them. */
async function open(chains: ChainDetail[]) {
  bridge.on('chains_list', () => chains.map((c) => summary(c)));
  bridge.on('chain_get', ({ chainId }) => copy(chains.find((c) => c.id === chainId)));
  render(<ChainsView />);
  await flush();
  await flush();
}

const positions = () => screen.getAllByTestId('chain-item-card').map((c) => within(c).getByText(/^#\d+$/).textContent);
const names = () => screen.getAllByTestId('chain-item-card').map((c) => within(c).getByText(/^Item \d+$/).textContent);
const sidebarCounts = () => within(screen.getByTestId('ChainsSidebar')).queryAllByText(/^\d+ plugins?$/).map((e) => e.textContent);

beforeEach(() => {
  resetPage();
  dragEnd = null;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ChainsView', () => {
  it('drops a selection that is gone and selects the first chain only when none is left', async () => {
    const cases = [
      { before: null, expected: 1 },
      { before: 2, expected: 2 },
      { before: 9, expected: 1 },
    ];
    for (const { before, expected } of cases) {
      resetPage();
      appStore.selectedChainId = before;
      await open([detail(1, []), detail(2, [])]);
      expect(appStore.selectedChainId).toBe(expected);
      if (expected === null) expect(screen.getByText('No chain selected')).toBeTruthy();
      else expect(screen.getByRole('heading').textContent).toBe(`Chain ${expected}`);
      cleanup();
    }
  });

  it('gives a card the 16:9 picture box only while it has a picture to show', async () => {
    bridge.on('get_cached_image_path', ({ url }) => (url === 'https://img.example/1.png' ? '/data/images/1.png' : null));
    bridge.on('cache_image_for_url', () => Promise.reject('HTTP 404 Not Found'));
    await open([
      detail(1, [
        item(1, 0, { plugin: { ...item(1, 0).plugin, imageUrl: 'https://img.example/1.png' } }),
        item(2, 1, { plugin: { ...item(2, 1).plugin, imageUrl: 'https://img.example/missing.png' } }),
        item(3, 2),
      ]),
    ]);
    await painted();
    await flush();
    const boxes = screen.getAllByTestId('chain-item-picture');
    expect(boxes.map((b) => [getComputedStyle(b).aspectRatio, getComputedStyle(b).height, b.querySelector('img') !== null])).toEqual([
      ['16 / 9', 'auto', true],
      ['auto', '64px', false],
      ['auto', '64px', false],
    ]);
  });

  it('shows the list error in the main area', async () => {
    bridge.on('chains_list', () => Promise.reject('HTTP 500 Internal Server Error'));
    render(<ChainsView />);
    await flush();
    expect(getComputedStyle(screen.getByText('HTTP 500 Internal Server Error')).color).toBe('rgb(239, 68, 68)');
  });

  it('drops a chain_get answer for a chain no longer selected', async () => {
    const first = deferred<ChainDetail>();
    const chains = [detail(1, []), detail(2, [])];
    bridge.on('chains_list', () => chains.map((c) => summary(c)));
    bridge.on('chain_get', ({ chainId }) => (chainId === 1 ? first.promise : copy(chains[1])));
    render(<ChainsView />);
    await flush();
    fireEvent.click(screen.getByText('Chain 2'));
    await flush();
    first.resolve(copy(chains[0]));
    await flush();
    expect(appStore.selectedChain?.id).toBe(2);
    expect(screen.getByRole('heading').textContent).toBe('Chain 2');
  });

  it('removes and reorders at once, sends the change and puts the items back on refusal', async () => {
    const cases: {
      name: string;
      items: number;
      act: () => void;
      refuse: boolean;
      cmd: string | null;
      args?: unknown;
      shown: string[];
      count?: string;
    }[] = [
      { name: 'remove the second of three', items: 3, act: () => fireEvent.click(screen.getAllByLabelText('Remove from chain')[1]), refuse: false, cmd: 'chain_delete_item', args: { chainId: 1, itemId: 2 }, shown: ['Item 1:#1', 'Item 3:#2'], count: '2 plugins' },
      { name: 'refused removal', items: 3, act: () => fireEvent.click(screen.getAllByLabelText('Remove from chain')[1]), refuse: true, cmd: 'chain_delete_item', shown: ['Item 1:#1', 'Item 2:#2', 'Item 3:#3'], count: '3 plugins' },
      { name: 'first of four onto the third', items: 4, act: () => dragEnd!({ active: { id: 1 }, over: { id: 3 } } as never), refuse: false, cmd: 'chain_reorder', args: { chainId: 1, itemIds: [2, 3, 1, 4] }, shown: ['Item 2:#1', 'Item 3:#2', 'Item 1:#3', 'Item 4:#4'] },
      { name: 'refused reorder', items: 4, act: () => dragEnd!({ active: { id: 1 }, over: { id: 3 } } as never), refuse: true, cmd: 'chain_reorder', shown: ['Item 1:#1', 'Item 2:#2', 'Item 3:#3', 'Item 4:#4'] },
      { name: 'drop on itself', items: 3, act: () => dragEnd!({ active: { id: 2 }, over: { id: 2 } } as never), refuse: false, cmd: null, shown: ['Item 1:#1', 'Item 2:#2', 'Item 3:#3'] },
      { name: 'drop on nothing', items: 3, act: () => dragEnd!({ active: { id: 2 }, over: null } as never), refuse: false, cmd: null, shown: ['Item 1:#1', 'Item 2:#2', 'Item 3:#3'] },
    ];
    for (const c of cases) {
      resetPage();
      const gate = deferred<null>();
      bridge.on('chain_delete_item', () => gate.promise);
      bridge.on('chain_reorder', () => gate.promise);
      const items = Array.from({ length: c.items }, (_, i) => item(i + 1, i));
      await open([detail(1, items)]);
      await act(async () => {
        c.act();
      });
      if (c.cmd) {
        // Shown before the service answers.
        if (!c.refuse) expect(names().map((n, i) => `${n}:${positions()[i]}`), c.name).toEqual(c.shown);
        expect(bridge.commands(), c.name).toContain(c.cmd);
        if (c.args) expect(bridge.callsOf(c.cmd)[0], c.name).toEqual(c.args);
        if (c.refuse) gate.reject('HTTP 500');
        else gate.resolve(null);
      }
      await flush();
      expect(names().map((n, i) => `${n}:${positions()[i]}`), c.name).toEqual(c.shown);
      if (!c.cmd) expect(bridge.commands().filter((x) => x !== 'chains_list' && x !== 'chain_get'), c.name).toEqual([]);
      if (c.count) expect(sidebarCounts(), c.name).toEqual([c.count]);
      cleanup();
    }
  });

  it('a card removed by its own button gives the focus to the card after it, the last one to the card before', async () => {
    bridge.on('chain_delete_item', () => null);
    await open([detail(1, [item(1, 0), item(2, 1), item(3, 2)])]);
    const focusedCard = () => document.activeElement?.closest('[data-testid="chain-item-card"]')?.querySelector('[data-testid="chain-item-name"]')?.textContent;
    for (const [removed, next] of [
      [1, 'Item 3'],
      [1, 'Item 1'],
    ] as const) {
      const remove = screen.getAllByLabelText('Remove from chain')[removed];
      remove.focus();
      await act(async () => {
        fireEvent.click(remove);
      });
      await flush();
      expect(document.activeElement?.getAttribute('aria-label')).toBe('Remove from chain');
      expect(focusedCard()).toBe(next);
    }
  });

  it('adds a plug-in through the picker and counts it in the sidebar', async () => {
    setCache(library(machine(1, 'Home', 'Mac', [plugin({ name: 'Echo', bundle_identifier: 'com.acme.echo' })]), machine(2, 'Studio', 'Mac', [plugin({ name: 'Verb', bundle_identifier: 'com.acme.verb' })])));
    appStore.currentMachineId = 1;
    bridge.on('chain_add_item', ({ bundleIdentifier }) => item(7, 1, { plugin: { ...item(7, 1).plugin, bundleIdentifier: bundleIdentifier as string, name: 'Verb' } }));
    await open([detail(1, [item(1, 0, { plugin: { ...item(1, 0).plugin, bundleIdentifier: 'com.acme.echo' } })])]);
    fireEvent.click(screen.getByText('Add plugin'));
    fireEvent.click(screen.getByText('Verb'));
    expect(screen.getByText('Adding…')).toBeTruthy();
    await flush();
    expect(bridge.callsOf('chain_add_item')).toEqual([{ chainId: 1, bundleIdentifier: 'com.acme.verb' }]);
    expect(screen.queryByTestId('chain-picker')).toBeNull();
    const cards = screen.getAllByTestId('chain-item-card');
    expect(cards.map((c) => within(c).queryByLabelText('Not installed on this machine') !== null)).toEqual([false, true]);
    expect(sidebarCounts()).toEqual(['2 plugins']);
  });
});

describe('ChainsSidebar form', () => {
  it('creates only a named chain, keeps the type after a failure and resets it after success', async () => {
    let refuse = true;
    bridge.on('chain_create', ({ name, chainType }) =>
      refuse ? Promise.reject('name taken') : summary(detail(5, [], { name: name as string, type: chainType as string })),
    );
    await open([detail(1, [item(1, 0)])]);
    expect(sidebarCounts()).toEqual(['1 plugin']);
    fireEvent.click(screen.getByText('New chain'));
    const field = screen.getByPlaceholderText('Chain name…');
    fireEvent.change(field, { target: { value: '   ' } });
    expect((screen.getByText('Create') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(bridge.callsOf('chain_create')).toEqual([]);

    fireEvent.click(within(screen.getByTestId('ChainsSidebar')).getByRole('button', { name: 'MASTER' }));
    fireEvent.change(field, { target: { value: ' Vocals ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(bridge.callsOf('chain_create')).toEqual([{ name: 'Vocals', chainType: 'master' }]);
    expect(screen.getByRole('alert').textContent).toBe('name taken');
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('alert')).toBeNull();

    fireEvent.click(screen.getByText('New chain'));
    const again = screen.getByPlaceholderText('Chain name…') as HTMLInputElement;
    expect(again.value).toBe('');
    expect(within(screen.getByTestId('ChainsSidebar')).getByRole('button', { name: 'MASTER' }).getAttribute('aria-pressed')).toBe('true');
    refuse = false;
    bridge.on('chain_get', () => detail(5, [], { name: 'Drums', type: 'master' }));
    fireEvent.change(again, { target: { value: 'Drums' } });
    fireEvent.click(screen.getByText('Create'));
    await flush();
    await flush();
    expect(appStore.chains.map((c) => c.name)).toEqual(['Drums', 'Chain 1']);
    expect(appStore.selectedChainId).toBe(5);
    expect(screen.getByRole('heading').textContent).toBe('Drums');
    expect(sidebarCounts()).toEqual(['0 plugins', '1 plugin']);
    fireEvent.click(screen.getByText('New chain'));
    expect(within(screen.getByTestId('ChainsSidebar')).getByRole('button', { name: 'TRACK' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('ChainEditor', () => {
  it('sends nothing for a rename to the same name or blanks, after Escape and blur, or for its own type', async () => {
    bridge.on('chain_update', (args) => summary(detail(1, [], { name: (args.name as string) ?? 'Chain 1', type: (args.chainType as string) ?? 'track' })));
    await open([detail(1, [])]);
    const cases: { name: string; run: () => void; sent: unknown[] }[] = [
      { name: 'same name', run: () => rename('  Chain 1 ', 'Enter'), sent: [] },
      { name: 'blanks', run: () => rename('   ', 'blur'), sent: [] },
      { name: 'escape then blur', run: () => rename('Other', 'Escape'), sent: [] },
      { name: 'own type', run: () => fireEvent.click(within(screen.getByRole('group')).getByText('TRACK')), sent: [] },
      { name: 'new name', run: () => rename('Bus', 'Enter'), sent: [{ chainId: 1, name: 'Bus' }] },
      { name: 'new type', run: () => fireEvent.click(within(screen.getByRole('group')).getByText('GROUP')), sent: [{ chainId: 1, chainType: 'group' }] },
    ];
    for (const c of cases) {
      bridge.calls.length = 0;
      c.run();
      await flush();
      expect(bridge.callsOf('chain_update'), c.name).toEqual(c.sent);
    }
    expect(screen.getByRole('heading').textContent).toBe('Bus');
    expect(within(screen.getByRole('group')).getByText('GROUP').getAttribute('aria-pressed')).toBe('true');
    expect(appStore.chains[0].type).toBe('group');

    function rename(text: string, how: 'Enter' | 'Escape' | 'blur') {
      fireEvent.click(screen.getByLabelText('Rename'));
      const input = screen.getByLabelText('Chain name');
      fireEvent.change(input, { target: { value: text } });
      if (how === 'blur') fireEvent.blur(input);
      else {
        fireEvent.keyDown(input, { key: how });
        fireEvent.blur(input);
      }
    }
  });

  it('saves the description after a pause, sends a blanked one as empty text and keeps text typed during a save', async () => {
    vi.useFakeTimers();
    const answers: Deferred<ChainSummary>[] = [];
    bridge.on('chain_update', () => {
      const d = deferred<ChainSummary>();
      answers.push(d);
      return d.promise;
    });
    await open([detail(1, [], { description: 'Old' })]);
    const area = screen.getByLabelText('Chain description') as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: 'Warm' } });
    await wait(599);
    expect(bridge.callsOf('chain_update')).toEqual([]);
    fireEvent.change(area, { target: { value: '   ' } });
    await wait(599);
    expect(bridge.callsOf('chain_update')).toEqual([]);
    await wait(1);
    expect(bridge.callsOf('chain_update')).toEqual([{ chainId: 1, description: '' }]);

    fireEvent.change(area, { target: { value: 'Bright' } });
    answers[0].resolve(summary(detail(1, [], { description: '' })));
    await flush();
    expect(area.value).toBe('Bright');
    expect(appStore.selectedChain?.description).toBe('');
    await wait(600);
    expect(bridge.callsOf('chain_update')[1]).toEqual({ chainId: 1, description: 'Bright' });
    fireEvent.change(area, { target: { value: 'Bright and airy' } });
    answers[1].resolve(summary(detail(1, [], { description: 'Bright' })));
    await flush();
    expect(area.value).toBe('Bright and airy');
  });

  it('saves item notes after a pause, blanks as null, also after the panel closed', async () => {
    vi.useFakeTimers();
    bridge.on('chain_update_item_notes', () => null);
    await open([detail(1, [item(1, 0), item(2, 1, { notes: 'Mix 30%' })])]);
    expect(screen.getAllByTitle('Has settings notes')).toHaveLength(1);
    const cases = [
      { card: 0, text: 'Attack 10 ms', notes: 'Attack 10 ms', close: true, chips: 2 },
      { card: 1, text: '  ', notes: null, close: false, chips: 1 },
    ];
    for (const c of cases) {
      bridge.calls.length = 0;
      fireEvent.click(screen.getAllByTestId('chain-item-card')[c.card]);
      expect(screen.getByText('Notes are saved automatically after a pause.')).toBeTruthy();
      fireEvent.change(screen.getByPlaceholderText(/Describe this plugin's settings/), { target: { value: c.text } });
      if (c.close) fireEvent.click(within(screen.getByTestId('slide-panel')).getByLabelText('Close'));
      await wait(600);
      expect(bridge.callsOf('chain_update_item_notes')).toEqual([{ chainId: 1, itemId: c.card + 1, notes: c.notes }]);
      await wait(300);
      expect(screen.queryAllByTitle('Has settings notes')).toHaveLength(c.chips);
      if (!c.close) fireEvent.keyDown(window, { key: 'Escape' });
      await wait(300);
    }
  });

  it('keeps the chain silently when its deletion is refused, and leaves no selection after one', async () => {
    for (const refuse of [true, false]) {
      resetPage();
      bridge.on('chain_delete', () => (refuse ? Promise.reject('HTTP 500') : null));
      await open([detail(1, [item(1, 0), item(2, 1)], { name: 'Vox' }), detail(2, [])]);
      fireEvent.click(screen.getByLabelText('Delete chain'));
      expect(screen.getByText('Chain "Vox" and all 2 of its plugins will be deleted permanently.')).toBeTruthy();
      fireEvent.click(screen.getByText('Delete'));
      await flush();
      expect(screen.queryByText('Delete chain?')).toBeNull();
      expect(bridge.callsOf('chain_delete')).toEqual([{ chainId: 1 }]);
      if (refuse) {
        expect(screen.getByRole('heading').textContent).toBe('Vox');
        expect(appStore.chains).toHaveLength(2);
      } else {
        expect(screen.getByText('No chain selected')).toBeTruthy();
        expect(appStore.chains.map((c) => c.id)).toEqual([2]);
      }
      cleanup();
    }
  });
});

describe('AddPluginToChainModal', () => {
  it('offers each unhidden FX bundle of every machine once, by name, with chips and empty texts', async () => {
    const cases = [
      { name: 'no library', cache: null, hidden: [], rows: [], text: 'No FX plugins found on your machines. Run a Scan first.' },
      {
        name: 'two machines',
        cache: library(
          machine(1, 'Home', 'Mac', [
            plugin({ name: 'Zed', bundle_identifier: 'com.a.z', categories: ['reverb', 'Delay'] }),
            plugin({ name: 'Piano', plugin_type: 'instrument' }),
            plugin({ name: 'Loose', bundle_identifier: null }),
            plugin({ name: 'Secret', bundle_identifier: 'com.a.s' }),
          ]),
          machine(2, 'Studio', 'Mac', [plugin({ name: 'Zed', bundle_identifier: 'com.a.z' }), plugin({ name: 'Alpha', bundle_identifier: 'com.a.a', categories: ['EQ'] })]),
        ),
        hidden: ['com.a.s'],
        rows: ['Alpha', 'Zed'],
        chips: ['All', 'Delay', 'EQ', 'reverb'],
      },
    ];
    for (const c of cases) {
      resetPage();
      setCache(c.cache);
      appStore.hiddenBundleIds = c.hidden;
      await open([detail(1, [])]);
      fireEvent.click(screen.getByText('Add plugin'));
      const picker = within(screen.getByTestId('chain-picker'));
      const rows = () => picker.queryAllByTestId('picker-row').map((r) => r.querySelector('span span span')?.textContent);
      expect(rows(), c.name).toEqual(c.rows);
      if (c.text) expect(picker.getByText(c.text)).toBeTruthy();
      if (c.chips) {
        expect(picker.getAllByRole('button', { pressed: false }).concat(picker.getAllByRole('button', { pressed: true })).map((b) => b.textContent).sort()).toEqual([...c.chips].sort());
        fireEvent.click(picker.getByRole('button', { name: 'EQ' }));
        expect(rows()).toEqual(['Alpha']);
        fireEvent.click(picker.getByRole('button', { name: 'EQ' }));
        expect(rows()).toEqual(['Alpha', 'Zed']);
        fireEvent.change(picker.getByPlaceholderText('Search by name or vendor…'), { target: { value: 'nothing' } });
        expect(picker.getByText('No plugins match the filter.')).toBeTruthy();
      }
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(screen.queryByTestId('chain-picker'), c.name).toBeNull();
      cleanup();
    }
  });
});
