import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { snapshot } from 'valtio';
import type { BulkDeleteResult, Plugin } from '../records';
import { appStore, type AppStore, setByName, setCache } from '../store';
import { adoptLibrary } from './library';
import { bridge, deferred } from '../testing/bridgeMock';
import { copy, library, machine, plugin, resetPage } from '../testing/fixtures';
import {
  bulkDelete,
  bulkDeleteTitle,
  bulkHide,
  canBulkSelect,
  clearSelection,
  hidePlugin,
  isWavesPlugin,
  onDeleted,
  onDescriptionSet,
  onImageSet,
  requestBulkDelete,
  selectPlugin,
  toggleFavorite,
  toggleSelect,
  unhidePlugin,
  useSelectionReset,
} from './actions';
import { rootUi } from './ui';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

let alerts: string[];
let logs: unknown[][];
beforeEach(() => {
  resetPage();
  alerts = [];
  logs = [];
  vi.spyOn(window, 'alert').mockImplementation((t) => void alerts.push(String(t)));
  vi.spyOn(console, 'error').mockImplementation((...a) => void logs.push(a));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const flush = () => new Promise((r) => setTimeout(r));

describe('favourites and hiding', () => {
  it('a favourite is shown at once and not put back when refused', async () => {
    const p = plugin({ name: 'Verb' });
    appStore.favoriteNames = ['Verb', 'Echo', 'Verb'];
    toggleFavorite(p);
    expect(appStore.favoriteNames).toEqual(['Echo']);
    toggleFavorite(p);
    expect(appStore.favoriteNames).toEqual(['Echo', 'Verb']);
    await flush();
    expect(bridge.callsOf('toggle_favorite_plugin')).toEqual([
      { name: 'Verb', add: false },
      { name: 'Verb', add: true },
    ]);
    expect(appStore.favoriteNames).toEqual(['Echo', 'Verb']);
  });

  it.each([
    ['hide, refused: only that id leaves again', 'hide', ['com.a'], ['com.a', 'com.x', 'com.new'], ['com.a', 'com.new'], '[hidden] add failed, rolling back:'],
    ['restore, refused: that id comes back at the end', 'unhide', ['com.a', 'com.x'], ['com.a', 'com.new'], ['com.a', 'com.new', 'com.x'], '[hidden] remove failed, rolling back:'],
  ])('%s', async (_name, action, before, shownAtOnce, afterRollback, log) => {
    const p = plugin({ bundle_identifier: 'com.x' });
    appStore.hiddenBundleIds = [...before];
    const answer = deferred();
    bridge.on(action === 'hide' ? 'hidden_add' : 'hidden_remove', () => answer.promise);
    (action === 'hide' ? hidePlugin : unhidePlugin)(p);
    // Another change made while the command runs stays.
    appStore.hiddenBundleIds = action === 'hide' ? [...appStore.hiddenBundleIds, 'com.new'] : ['com.a', 'com.new'];
    expect(appStore.hiddenBundleIds).toEqual(shownAtOnce);
    answer.reject('HTTP 500 Internal Server Error');
    await flush();
    expect(appStore.hiddenBundleIds).toEqual(afterRollback);
    expect(logs).toEqual([[log, 'HTTP 500 Internal Server Error']]);
  });

  it.each([
    ['without a bundle identifier', plugin({ bundle_identifier: null }), [], []],
    ['already hidden', plugin({ bundle_identifier: 'com.x' }), ['com.x'], ['com.x']],
  ])('hiding a plug-in %s sends nothing', (_name, p, before, after) => {
    appStore.hiddenBundleIds = [...before];
    hidePlugin(p);
    unhidePlugin(plugin({ bundle_identifier: 'com.not-hidden' }));
    expect(bridge.calls).toEqual([]);
    expect(appStore.hiddenBundleIds).toEqual(after);
  });

  it('hiding the plug-in the panel shows closes the panel; restoring does not open it', () => {
    bridge.answer({ hidden_add: null, hidden_remove: null });
    const p = plugin({ bundle_identifier: 'com.x' });
    selectPlugin(p);
    hidePlugin(plugin({ bundle_identifier: 'com.other' }));
    expect(appStore.selectedPlugin?.bundle_identifier).toBe('com.x');
    hidePlugin({ ...p, id: 999 });
    expect(appStore.hiddenBundleIds).toEqual(['com.other', 'com.x']);
    expect(appStore.selectedPlugin).toBeNull();
    unhidePlugin(p);
    expect(appStore.hiddenBundleIds).toEqual(['com.other']);
    expect(appStore.selectedPlugin).toBeNull();
  });
});

describe('bulk selection', () => {
  it.each([
    ['a plug-in of this machine', {}, true, false],
    ['a plug-in of another machine', { machine_id: 2 }, false, false],
    ['one without a bundle identifier', { bundle_identifier: null }, false, false],
    ['a Waves plug-in by its format', { formats: ['VST3', 'Waves'] }, false, true],
    ['a Waves plug-in by its vendor', { vendor: 'Waves Audio' }, false, true],
    ['a Waves plug-in by its bundle identifier', { bundle_identifier: 'com.WavesAudio.CLA76' }, false, true],
    ['a vendor that only resembles Waves', { vendor: 'Waves', bundle_identifier: 'com.wavesaudio.x' }, true, false],
  ] as [string, Partial<Plugin>, boolean, boolean][])('%s', (_name, over, selectable, waves) => {
    appStore.currentMachineId = 1;
    const p = plugin({ machine_id: 1, ...over });
    expect(canBulkSelect(p)).toBe(selectable);
    expect(isWavesPlugin(p)).toBe(waves);
  });

  it('toggles by bundle identifier and ignores a plug-in without one', () => {
    toggleSelect(plugin({ bundle_identifier: 'com.a' }));
    toggleSelect(plugin({ bundle_identifier: 'com.b' }));
    toggleSelect(plugin({ bundle_identifier: null }));
    toggleSelect(plugin({ bundle_identifier: 'com.a' }));
    expect(appStore.selectedBundleIds).toEqual(['com.b']);
    clearSelection();
    expect(appStore.selectedBundleIds).toEqual([]);
  });

  function Resetter() {
    useSelectionReset();
    return null;
  }

  it('is emptied at mount', async () => {
    appStore.selectedBundleIds = ['com.a'];
    render(<Resetter />);
    expect(appStore.selectedBundleIds).toEqual([]);
  });

  it.each<[keyof AppStore, unknown]>([
    ['selectedCategory', 'Delay'],
    ['selectedMachineId', 3],
    ['favoritesMode', true],
    ['search', 'v'],
    ['hiddenMode', true],
    ['chainsMode', true],
    ['settingsMode', true],
    ['adminMode', true],
    ['managerMode', true],
  ])('is emptied when %s changes', async (field, value) => {
    render(<Resetter />);
    appStore.selectedBundleIds = ['com.a'];
    await act(async () => {
      appStore.viewMode = 'cards';
    });
    expect(appStore.selectedBundleIds).toEqual(['com.a']);
    await act(async () => {
      Object.assign(appStore, { [field]: value });
    });
    expect(appStore.selectedBundleIds).toEqual([]);
  });
});

describe('bulk hide', () => {
  it('merges the selection at once and fetches the list again when refused', async () => {
    const answer = deferred();
    bridge.answer({ hidden_add_bulk: () => answer.promise, hidden_list: ['com.server'] });
    appStore.hiddenBundleIds = ['com.a'];
    appStore.selectedBundleIds = ['com.a', 'com.b'];
    const running = bulkHide();
    expect(appStore.hiddenBundleIds).toEqual(['com.a', 'com.b']);
    expect(appStore.selectedBundleIds).toEqual([]);
    expect(rootUi.bulkBusy).toBe(true);
    await bulkHide();
    answer.reject('HTTP 502 Bad Gateway');
    await running;
    await flush();
    expect(bridge.callsOf('hidden_add_bulk')).toEqual([{ bundleIdentifiers: ['com.a', 'com.b'] }]);
    expect(logs).toEqual([['[bulk-hide] failed, refetching hidden_list:', 'HTTP 502 Bad Gateway']]);
    expect(appStore.hiddenBundleIds).toEqual(['com.server']);
    expect(rootUi.bulkBusy).toBe(false);
  });
});

describe('bulk delete', () => {
  const verbFx = plugin({ name: 'Verb', bundle_identifier: 'com.v', plugin_type: 'fx' });
  const verbInst = plugin({ name: 'Verb', bundle_identifier: 'com.v', plugin_type: 'instrument', categories: null });
  const echo = plugin({ name: 'Echo', bundle_identifier: 'com.e' });
  const comp = plugin({ name: 'Comp', bundle_identifier: 'com.c' });
  const elsewhere = plugin({ name: 'Echo', bundle_identifier: 'com.e' });

  function setup(selected: string[]) {
    setCache(copy(library(machine(1, 'Here', 'x', [verbFx, verbInst, echo, comp]), machine(2, 'There', 'y', [elsewhere]))));
    appStore.currentMachineId = 1;
    appStore.selectedBundleIds = selected;
    appStore.pluginImages = { Verb: 'https://i/v.png' };
    appStore.favoriteNames = ['Verb'];
  }

  it.each([
    [1, 'Delete 1 plugin?'],
    [3, 'Delete 3 plugins?'],
  ])('titles the confirmation of %i', (n, title) => {
    expect(bulkDeleteTitle(n)).toBe(title);
    setup(['com.v', 'com.e', 'com.c'].slice(0, n));
    requestBulkDelete();
    expect([rootUi.bulkConfirmOpen, rootUi.bulkCount]).toEqual([true, n]);
  });

  it('removes what succeeded, both records of one bundle, and reports the failure', async () => {
    vi.useFakeTimers();
    setup(['com.v', 'com.e', 'com.c', 'com.unknown']);
    const result: BulkDeleteResult = {
      succeeded: ['com.v', 'com.e'],
      failed: [{ bundle_identifier: 'com.c', error: 'HTTP 500' }],
      trashed_paths: 3,
      trash_errors: [],
      hidden_removed_count: 1,
      trashed: ['com.v', 'com.e'],
    };
    bridge.answer({ delete_plugins_bulk: result, hidden_list: ['com.z'], persist_cache: null });
    requestBulkDelete();
    const running = bulkDelete();
    expect([rootUi.bulkConfirmOpen, rootUi.bulkProgressOpen, rootUi.bulkBusy]).toEqual([false, true, true]);
    await running;
    expect(bridge.callsOf('delete_plugins_bulk')).toEqual([
      {
        machineId: 1,
        items: [
          { bundle_identifier: 'com.v', plugin_name: 'Verb' },
          { bundle_identifier: 'com.e', plugin_name: 'Echo' },
          { bundle_identifier: 'com.c', plugin_name: 'Comp' },
        ],
      },
    ]);
    expect(appStore.cache!.machines.map((m) => m.plugins.map((p) => p.name))).toEqual([['Comp'], ['Echo']]);
    expect(alerts).toEqual(['Removed 2 plugins. The service kept its records of 1 plugin: HTTP 500. Its files were not moved and stay where they were.']);
    expect(appStore.selectedBundleIds).toEqual([]);
    expect([appStore.pluginImages, appStore.favoriteNames]).toEqual([{ Verb: 'https://i/v.png' }, ['Verb']]);
    expect([rootUi.bulkProgressOpen, rootUi.bulkBusy]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.commands()).toEqual(['delete_plugins_bulk', 'hidden_list', 'persist_cache']);
    expect(appStore.hiddenBundleIds).toEqual(['com.z']);
  });

  // The service refused records: what the alert says of the records and of the files, and
  // which plug-ins the library still shows (those whose files stay on this computer).
  it.each<[string, Partial<BulkDeleteResult>, string, string[]]>([
    [
      'every record refused, every file in the Trash',
      { failed: [{ bundle_identifier: 'com.e', error: 'HTTP 503 Service Unavailable' }, { bundle_identifier: 'com.c', error: 'HTTP 503 Service Unavailable' }], trashed: ['com.e', 'com.c'] },
      'The service kept its records of 2 plugins: HTTP 503 Service Unavailable. Their files were moved to the Trash; a scan removes them from the service too.',
      ['Verb', 'Verb'],
    ],
    [
      'one refused record of three, its file in the Trash',
      { succeeded: ['com.v', 'com.e'], failed: [{ bundle_identifier: 'com.c', error: 'busy.' }], trashed: ['com.v', 'com.e', 'com.c'] },
      'Removed 2 plugins. The service kept its records of 1 plugin: busy. Its files were moved to the Trash; a scan removes it from the service too.',
      [],
    ],
    [
      'refused records, the files of one moved',
      { failed: [{ bundle_identifier: 'com.e', error: 'nope' }, { bundle_identifier: 'com.c', error: 'nope' }], trashed: ['com.c'] },
      'The service kept its records of 2 plugins: nope. The files of 1 plugin of them were moved to the Trash; those of 1 plugin stay where they were.',
      ['Verb', 'Verb', 'Echo'],
    ],
  ])('%s', async (_, answer, alert, left) => {
    setup(['com.e', 'com.c']);
    bridge.answer({ delete_plugins_bulk: { succeeded: [], failed: [], trashed_paths: 0, trash_errors: [], hidden_removed_count: 0, trashed: [], ...answer }, persist_cache: null });
    await bulkDelete();
    expect(alerts).toEqual([alert]);
    expect(appStore.cache!.machines[0].plugins.map((p) => p.name)).toEqual(left);
    expect(appStore.selectedBundleIds).toEqual([]);
  });

  it('a refused bulk delete alerts its text and keeps the library and the selection', async () => {
    setup(['com.v']);
    const before = copy(appStore.cache);
    await bulkDelete();
    expect(alerts).toEqual(['Delete error: Command delete_plugins_bulk not found']);
    expect(logs).toEqual([['[bulk-delete] failed:', 'Command delete_plugins_bulk not found']]);
    expect(appStore.cache).toEqual(before);
    expect(appStore.selectedBundleIds).toEqual(['com.v']);
    expect([rootUi.bulkProgressOpen, rootUi.bulkBusy]).toEqual([false, false]);
  });

  it('does nothing without a selection or without this machine', async () => {
    setup([]);
    requestBulkDelete();
    await bulkDelete();
    setup(['com.v']);
    appStore.currentMachineId = null;
    await bulkDelete();
    expect(rootUi.bulkConfirmOpen).toBe(false);
    expect(bridge.calls).toEqual([]);
  });
});

describe('details panel callbacks', () => {
  const here = plugin({ name: 'Echo', bundle_identifier: 'com.e', image_url: 'https://i/e.png', description: 'Tape' });
  const namesake = plugin({ name: 'Echo', bundle_identifier: 'com.other-echo' });
  const there = plugin({ name: 'Echo', bundle_identifier: 'com.e' });

  function setup(machines = [machine(1, 'Here', 'x', [here, namesake]), machine(2, 'There', 'y', [there])]) {
    setCache(copy(library(...machines)));
    setByName('pluginImages', { Echo: 'https://i/e.png' });
    setByName('pluginDescriptions', { Echo: 'Tape' });
    appStore.favoriteNames = ['Echo'];
    appStore.hiddenBundleIds = ['com.e', 'com.k'];
    selectPlugin(appStore.cache!.machines[0].plugins[0]);
  }

  it('a deletion removes the bundle from its machine only and keeps the image while the name is held', async () => {
    vi.useFakeTimers();
    bridge.on('persist_cache', () => null);
    setup();
    onDeleted(appStore.selectedPlugin!, { deleted: [], errors: [], backend_removed: 1, favorite_removed: true, hidden_removed: true });
    expect(appStore.cache!.machines.map((m) => m.plugins.map((p) => p.bundle_identifier))).toEqual([['com.other-echo'], ['com.e']]);
    expect(appStore.favoriteNames).toEqual([]);
    expect(appStore.hiddenBundleIds).toEqual(['com.k']);
    expect([appStore.pluginImages, appStore.pluginDescriptions]).toEqual([{ Echo: 'https://i/e.png' }, { Echo: 'Tape' }]);
    expect(appStore.selectedPlugin).toBeNull();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.commands()).toEqual(['persist_cache']);
  });

  it('a deletion ended while the panel shows another plug-in removes the one it was for and leaves the panel open', () => {
    setup();
    const removed = appStore.selectedPlugin!;
    selectPlugin(appStore.cache!.machines[0].plugins[1]);
    onDeleted(removed, { deleted: [], errors: [], backend_removed: 1, favorite_removed: false, hidden_removed: false });
    expect(appStore.cache!.machines.map((m) => m.plugins.map((p) => p.bundle_identifier))).toEqual([['com.other-echo'], ['com.e']]);
    expect(appStore.selectedPlugin?.bundle_identifier).toBe('com.other-echo');
  });

  it('a deletion of the last plug-in of a name drops its image and description, and keeps what was not removed', () => {
    setup([machine(1, 'Here', 'x', [here])]);
    onDeleted(appStore.selectedPlugin!, { deleted: [], errors: [], backend_removed: 1, favorite_removed: false, hidden_removed: false });
    expect(appStore.cache!.machines[0].plugins).toEqual([]);
    expect([appStore.pluginImages, appStore.pluginDescriptions]).toEqual([{}, {}]);
    expect(appStore.favoriteNames).toEqual(['Echo']);
    expect(appStore.hiddenBundleIds).toEqual(['com.e', 'com.k']);
  });

  it('an image or a description reaches every plug-in of the name on every machine', () => {
    setup();
    onImageSet('https://i/new.png');
    onDescriptionSet('Warm tape echo');
    const all = appStore.cache!.machines.flatMap((m) => m.plugins);
    expect(all.map((p) => [p.image_url, p.description])).toEqual(Array(3).fill(['https://i/new.png', 'Warm tape echo']));
    expect([appStore.pluginImages.Echo, appStore.pluginDescriptions.Echo]).toEqual(['https://i/new.png', 'Warm tape echo']);
  });

  // The library is held untracked: a change that edited a record in place would never reach
  // the screen. Each one must leave the shown library as it was and put a new one in its place,
  // sharing the machines it did not touch.
  it.each<[string, () => unknown]>([
    ['a deletion', () => onDeleted(appStore.selectedPlugin!, { deleted: [], errors: [], backend_removed: 1, favorite_removed: false, hidden_removed: false })],
    ['a new image', () => onImageSet('https://i/new.png')],
    ['a new description', () => onDescriptionSet('Warm tape echo')],
    ['a bulk delete', () => bulkDelete()],
  ])('%s replaces the library instead of editing it', async (_, change) => {
    const third = machine(3, 'Far', 'z', [plugin({ name: 'Other', bundle_identifier: 'com.o' })]);
    setup([machine(1, 'Here', 'x', [here, namesake]), machine(2, 'There', 'y', [there]), third]);
    appStore.currentMachineId = 1;
    appStore.selectedBundleIds = ['com.e'];
    bridge.answer({ delete_plugins_bulk: { succeeded: ['com.e'], failed: [], trashed_paths: 1, trash_errors: [], hidden_removed_count: 0, trashed: ['com.e'] } });
    const shown = appStore.cache!;
    const before = copy(shown);
    expect(snapshot(appStore).cache).toBe(shown);
    await change();
    expect(shown).toEqual(before);
    expect(appStore.cache).not.toBe(shown);
    expect(appStore.cache!.machines[0]).not.toBe(shown.machines[0]);
    expect(appStore.cache!.machines[2]).toBe(shown.machines[2]);
    expect(snapshot(appStore).cache).toBe(appStore.cache);
  });

  // The maps by name are held untracked too (a key per plug-in): a change puts a new map in
  // and leaves the one shown as it was.
  it.each<[string, () => unknown, (keyof AppStore)[]]>([
    ['the deletion of the last plug-in of a name', () => onDeleted(appStore.selectedPlugin!, { deleted: [], errors: [], backend_removed: 1, favorite_removed: false, hidden_removed: false }), ['pluginImages', 'pluginDescriptions']],
    ['a new image', () => onImageSet('https://i/new.png'), ['pluginImages']],
    ['a new description', () => onDescriptionSet('Warm tape echo'), ['pluginDescriptions']],
    ['an adopted library', () => adoptLibrary(copy(library(machine(1, 'Here', 'x', [here])))), ['pluginImages', 'pluginDescriptions']],
  ])('%s replaces the maps by name instead of editing them', (_, change, replaced) => {
    setup([machine(1, 'Here', 'x', [here])]);
    const keys = ['pluginImages', 'pluginDescriptions'] as const;
    const shown = keys.map((k) => appStore[k]);
    const before = copy(shown);
    change();
    expect(shown).toEqual(before);
    keys.forEach((k, i) => {
      expect(appStore[k] !== shown[i], k).toBe(replaced.includes(k));
      expect(snapshot(appStore)[k], k).toBe(appStore[k]);
    });
  });
});
