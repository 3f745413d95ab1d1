import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore, setCache } from '../store';
import { bridge } from '../testing/bridgeMock';
import { deferred } from '../testing/bridgeMock';
import { copy, library, machine, plugin, profile, resetPage } from '../testing/fixtures';
import { painted } from '../testing/paint';
import { signOut } from './signOut';
import { startSync } from './sync';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

let alerts: string[];
let logs: unknown[][];
beforeEach(async () => {
  // A prefetch that an earlier test's synchronisation left for after the next frame goes first.
  await painted();
  resetPage();
  alerts = [];
  logs = [];
  vi.spyOn(window, 'alert').mockImplementation((t) => void alerts.push(String(t)));
  vi.spyOn(console, 'log').mockImplementation((...a) => void logs.push(a));
  vi.spyOn(console, 'error').mockImplementation((...a) => void logs.push(a));
});
afterEach(() => vi.restoreAllMocks());

const INFO = ['Studio Mac', 'Mac14,13'];
const other = machine(2, 'Laptop', 'MacBookAir10,1', [
  plugin({ name: 'A', image_url: 'https://img/a.png', is_favorite: true }),
  plugin({ name: 'Synth', plugin_type: 'instrument', is_favorite: true, image_url: '' }),
]);
const mine = machine(5, 'Studio Mac', 'Mac14,13', [plugin({ name: 'B', image_url: 'https://img/a.png', description: 'Warm' })]);

describe('startSync', () => {
  it.each([
    ['this machine is selected when it is in the library', library(other, mine), 2, 5, 5],
    ['a still valid selection is kept without this machine', library(other), 2, null, 2],
    ['the first machine is selected when the selection is gone', library(other), 42, null, 2],
    ['nothing is selected in an empty library', library(), 42, null, null],
  ])('%s', async (_name, fetched, selectedBefore, current, selected) => {
    appStore.selectedMachineId = selectedBefore;
    appStore.currentMachineId = 77;
    bridge.answer({ get_current_machine_info: INFO, sync_from_db: copy(fetched), register_current_machine: null, prefetch_images: 1 });
    await startSync();
    expect(appStore.currentMachineId).toBe(current);
    expect(appStore.selectedMachineId).toBe(selected);
    expect([appStore.syncing, appStore.loading]).toEqual([false, false]);
  });

  it('registers an unknown machine, fetches again and prefetches each image once', async () => {
    const answers = [library(other), library(other, mine)];
    bridge.answer({ get_current_machine_info: INFO, sync_from_db: () => copy(answers.shift()), register_current_machine: null, prefetch_images: 1 });
    await startSync();
    // The addresses go out once the frame without the overlay is painted.
    expect(bridge.commands()).toEqual(['get_current_machine_info', 'sync_from_db', 'register_current_machine', 'sync_from_db']);
    await painted();
    await Promise.resolve();
    expect(bridge.commands()).toEqual(['get_current_machine_info', 'sync_from_db', 'register_current_machine', 'sync_from_db', 'prefetch_images']);
    expect(bridge.callsOf('prefetch_images')).toEqual([{ urls: ['https://img/a.png'] }]);
    expect(appStore.favoriteNames).toEqual(['A']);
    expect(appStore.pluginDescriptions).toEqual({ B: 'Warm' });
    expect(logs).toContainEqual(['[sync] received', 2, 'machines from DB']);
    expect(logs).toContainEqual(['[images] prefetched 1 new images of 1']);
  });

  it.each([
    ['the fetch', { sync_from_db: () => Promise.reject('HTTP 503 Service Unavailable') }, 'HTTP 503 Service Unavailable'],
    ['the registration', { sync_from_db: () => copy(library(other)), register_current_machine: () => Promise.reject('Not authenticated') }, 'Not authenticated'],
  ])('a refused %s alerts its text and keeps the library and the ids', async (_name, handlers, text) => {
    const shown = copy(library(mine));
    setCache(copy(shown));
    appStore.currentMachineId = 5;
    appStore.selectedMachineId = 5;
    bridge.answer({ get_current_machine_info: INFO, ...handlers });
    await startSync(true);
    expect(alerts).toEqual(['Sync error: ' + text]);
    expect(logs).toContainEqual(['[sync] failed:', text]);
    expect(appStore.cache).toEqual(shown);
    expect([appStore.currentMachineId, appStore.selectedMachineId]).toEqual([5, 5]);
    expect([appStore.syncing, appStore.loading]).toEqual([false, false]);
  });

  // A synchronisation started for one session that ends in another: its account signed out
  // (or its stored sign-in refused) and the next one signed in meanwhile.
  it.each([
    ['another account signed in, a failure', profile({ id: 'p2' }), false, 'HTTP 401', []],
    ['the same account signed in again, a failure', profile(), true, 'HTTP 401', []],
    ['nobody signed in yet, a failure', null, true, 'HTTP 401', ['Sync error: HTTP 401']],
    ['another account signed in, an answer', profile({ id: 'p2' }), false, null, []],
  ])('%s: told only while no other session has begun', async (_name, next, signedOut, failure, shownAlerts) => {
    const answer = deferred();
    appStore.profile = profile();
    bridge.answer({ get_current_machine_info: INFO, sync_from_db: () => answer.promise, auth_logout: null, presence_stop: null });
    const sync = startSync();
    if (signedOut) await signOut();
    else appStore.profile = null;
    appStore.profile = next;
    if (failure) answer.reject(failure);
    else answer.resolve(copy(library(mine)));
    await sync;
    expect(alerts).toEqual(shownAlerts);
    expect(appStore.cache).toBeNull();
    if (failure) expect(logs).toContainEqual(['[sync] failed:', failure]);
  });

  it('logs a refused prefetch and sends none without images', async () => {
    bridge.answer({ get_current_machine_info: INFO, sync_from_db: copy(library(other, mine)), prefetch_images: () => Promise.reject('disk full') });
    await startSync();
    await painted();
    await new Promise((r) => setTimeout(r));
    expect(logs).toContainEqual(['[images] prefetch failed:', 'disk full']);
    bridge.calls.length = 0;
    bridge.on('sync_from_db', () => copy(library(machine(5, 'Studio Mac', 'Mac14,13'))));
    await startSync();
    await painted();
    expect(bridge.commands()).not.toContain('prefetch_images');
  });
});
