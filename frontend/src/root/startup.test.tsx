import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import App from '../App';
import type { CacheData, ScanOutput } from '../records';
import { appStore } from '../store';
import { startEarlyReads } from './early';
import { bridge, deferred } from '../testing/bridgeMock';
import { copy, library, machine, plugin, profile, resetPage } from '../testing/fixtures';
import { answerSignedIn } from '../testing/signedIn';

vi.mock('../bridge', () => import('../testing/bridgeMock'));
vi.mock('../scan/ScanProgressModal', () => ({
  default: (p: { hideCancel?: boolean }) => <div data-testid="ScanProgressModal" data-hide-cancel={String(!!p.hideCancel)} />,
}));

const INFO = ['Studio Mac', 'Mac14,13'];
let alerts: string[];

beforeEach(() => {
  resetPage();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((t) => void alerts.push(String(t)));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

/** The commands of a signed-in start; `over` replaces any of them. */
function signedIn(over: Record<string, unknown> = {}) {
  answerSignedIn({
    user_notes_list: { 'com.acme.a': 'warm' },
    hidden_list: ['com.acme.h'],
    get_current_machine_info: INFO,
    register_current_machine: null,
    ...over,
  });
}

function scanOf(cache: CacheData, machineId: number): ScanOutput {
  return { total_scanned: 1, added: 1, errors: 0, scanned_machine_id: machineId, cancelled: false, cache, hidden_removed: 0 };
}

const withPlugins = library(machine(7, 'Studio Mac', 'Mac14,13', [plugin({ name: 'Verb' })]));
const empty = library(machine(7, 'Studio Mac', 'Mac14,13'));
const otherModel = library(machine(3, 'Studio Mac', 'MacBookPro18,1', [plugin()]));

describe('start-up paths', () => {
  it.each([
    {
      name: 'no local library and an unknown machine: registers, fetches again and scans without Cancel',
      local: null,
      server: [library(), empty],
      adoptedAtOnce: false,
      registers: true,
      scans: true,
    },
    {
      name: 'a local library holding this machine with plug-ins: shown at once, no scan even when the server lists none',
      local: withPlugins,
      server: [empty],
      adoptedAtOnce: true,
      registers: false,
      scans: false,
    },
    {
      name: 'a local library holding this machine without plug-ins: a scan after the sync when the server lists none',
      local: empty,
      server: [empty],
      adoptedAtOnce: true,
      registers: false,
      scans: true,
    },
    {
      name: 'a machine of the same name but another model is not this machine',
      local: otherModel,
      server: [otherModel, library(...otherModel.machines, machine(8, 'Studio Mac', 'Mac14,13'))],
      adoptedAtOnce: false,
      registers: true,
      scans: true,
    },
  ])('$name', async ({ local, server, adoptedAtOnce, registers, scans }) => {
    const held = deferred();
    const fetched = [...server];
    let first = true;
    signedIn({
      load_local_cache: copy(local),
      sync_from_db: () => {
        const answer = copy(fetched.length > 1 ? fetched.shift()! : fetched[0]);
        if (!first) return answer;
        // The first fetch is held back so that the screen before it can be looked at.
        first = false;
        return held.promise.then(() => answer);
      },
      scan_plugins: () => new Promise(() => {}),
    });
    render(<App />);
    await waitFor(() => expect(bridge.commands()).toContain('sync_from_db'));
    if (adoptedAtOnce) {
      await screen.findByTestId('main-layout');
      expect(screen.getByTestId('loading-overlay').textContent).toContain('Syncing with database…');
      expect(appStore.currentMachineId).toBe(7);
    } else {
      expect(screen.getByTestId('loading-screen').textContent).toContain('Loading plugins…');
    }
    await act(async () => held.resolve(null));
    await waitFor(() => expect(appStore.syncing).toBe(false));
    await screen.findByTestId('main-layout');
    expect(bridge.commands().includes('register_current_machine')).toBe(registers);
    expect(bridge.callsOf('sync_from_db')).toHaveLength(registers ? 2 : 1);
    await waitFor(() => expect(bridge.commands().includes('scan_plugins')).toBe(scans));
    if (scans) expect(screen.getByTestId('ScanProgressModal').dataset.hideCancel).toBe('true');
    const thisMachine = appStore.cache!.machines.find((m) => m.name === 'Studio Mac' && m.model === 'Mac14,13')!;
    expect(appStore.currentMachineId).toBe(thisMachine.id);
    expect(appStore.selectedMachineId).toBe(thisMachine.id);
    expect(alerts).toEqual([]);
    expect(bridge.callsOf('presence_start')).toEqual([{ machineId: thisMachine.id, machineName: 'Studio Mac', model: 'Mac14,13' }]);
  });

  it('an offline start with a stored sign-in alerts the sync error and ends on the sign-in card', async () => {
    const refresh = deferred();
    signedIn({
      auth_refresh_profile: () => refresh.promise,
      load_local_cache: null,
      sync_from_db: () => Promise.reject('error sending request for url (http://127.0.0.1:9/machines)'),
    });
    render(<App />);
    await waitFor(() => expect(alerts).toEqual(['Sync error: error sending request for url (http://127.0.0.1:9/machines)']));
    await act(async () => refresh.resolve(null));
    await screen.findByTestId('auth-card');
    expect(appStore.profile).toBeNull();
  });

  it('the account lists follow the signed-in profile, and a rejected local load leaves an empty library', async () => {
    signedIn({ load_local_cache: () => Promise.reject('Permission denied (os error 13)') });
    render(<App />);
    await screen.findByTestId('main-layout');
    expect(bridge.commands()).not.toContain('sync_from_db');
    await waitFor(() => expect(appStore.hiddenBundleIds).toEqual(['com.acme.h']));
    expect(appStore.pluginNotes).toEqual({ 'com.acme.a': 'warm' });
    expect([appStore.clipboardEnabled, appStore.clipboardFormat]).toEqual([false, 'name']);
    expect(appStore.cache).toBeNull();
  });
});

describe("reads sent at the page's load", () => {
  const EARLY = ['load_settings', 'get_current_machine_info', 'auth_load', 'auth_refresh_profile', 'load_local_cache'];

  it('serve the start-up of the stored sign-in, which asks for none of them again', async () => {
    signedIn({ load_local_cache: copy(withPlugins), sync_from_db: () => new Promise(() => {}) });
    startEarlyReads();
    await waitFor(() => expect(bridge.commands()).toEqual(EARLY));
    render(<App />);
    await screen.findByTestId('main-layout');
    expect(appStore.currentMachineId).toBe(7);
    expect(EARLY.map((cmd) => bridge.callsOf(cmd).length)).toEqual([1, 2, 1, 1, 1]); // the sync asks for the machine again
  });

  it.each([
    { name: 'a refresh that fails', stored: { token: 'stored', profile: profile() } },
    { name: 'no stored sign-in', stored: { token: null, profile: null } },
  ])('after $name show no library until a sign-in on the card, which reads it anew', async ({ stored }) => {
    const refresh = deferred();
    const other = library(machine(9, 'Studio Mac', 'Mac14,13', [plugin({ name: 'Other' })]));
    signedIn({
      auth_load: stored,
      auth_refresh_profile: () => refresh.promise,
      // The library saved by the account signed in when it is asked for.
      load_local_cache: () => copy(appStore.profile?.id === 'p2' ? other : withPlugins),
      // No sync ends, so what shows after the sign-in is the library read for it.
      sync_from_db: () => new Promise(() => {}),
    });
    startEarlyReads();
    render(<App />);
    if (stored.token) {
      await waitFor(() => expect(appStore.cache).not.toBeNull());
      expect(screen.getByTestId('loading-screen').textContent).toContain('Loading…');
      await act(async () => refresh.resolve(null));
    }
    await screen.findByTestId('auth-card');
    expect(screen.queryByTestId('main-layout')).toBeNull();
    expect(bridge.callsOf('load_local_cache')).toHaveLength(1);
    await act(async () => {
      appStore.profile = profile({ id: 'p2', email: 'bob@example.com' });
    });
    await screen.findByTestId('main-layout');
    expect(bridge.callsOf('load_local_cache')).toHaveLength(2);
    expect(bridge.callsOf('auth_refresh_profile')).toHaveLength(1);
    expect(appStore.currentMachineId).toBe(9);
  });
});

describe('profile-bound loads', () => {
  it('drop an answer that arrives after the account changed', async () => {
    const notes = deferred();
    const hidden = deferred();
    const firstThen = (held: Promise<unknown>, later: unknown) => {
      let calls = 0;
      return () => (calls++ === 0 ? held : later);
    };
    signedIn({
      user_notes_list: firstThen(notes.promise, { 'com.acme.a': 'warm' }),
      hidden_list: firstThen(hidden.promise, ['com.acme.h']),
      load_local_cache: () => new Promise(() => {}),
    });
    render(<App />);
    await waitFor(() => expect(bridge.commands()).toContain('user_notes_list'));
    await act(async () => {
      appStore.profile = profile({ id: 'p2', email: 'bob@example.com' });
    });
    await act(async () => {
      notes.resolve({ 'com.acme.a': 'from the first account' });
      hidden.resolve(['com.acme.first']);
    });
    expect(appStore.pluginNotes).toEqual({ 'com.acme.a': 'warm' });
    expect(bridge.callsOf('user_notes_list')).toHaveLength(2);
    expect(appStore.hiddenBundleIds).toEqual(['com.acme.h']);
  });

  it('do not run again when the refresh returns the same account', async () => {
    signedIn({ load_local_cache: null, sync_from_db: copy(withPlugins), auth_refresh_profile: profile({ role: 'ADMIN' }) });
    render(<App />);
    await screen.findByTestId('main-layout');
    expect(appStore.profile?.role).toBe('ADMIN');
    for (const cmd of ['get_user_settings', 'user_notes_list', 'hidden_list', 'presence_list', 'load_local_cache']) {
      expect(bridge.callsOf(cmd), cmd).toHaveLength(1);
    }
  });

  it('keep the online list in step with the presence events', async () => {
    const peer = (id: number, name: string) => ({ machine_id: id, machine_name: name, model: 'm', platform: 'linux', ip: '10.0.0.' + id, port: 17847, version: '0.1.0' });
    signedIn({ load_local_cache: null, sync_from_db: copy(withPlugins), presence_list: [peer(1, 'A'), peer(2, 'B')] });
    render(<App />);
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(appStore.onlineMachines).toHaveLength(2));
    act(() => bridge.emit('presence_online', peer(1, 'A again')));
    expect(appStore.onlineMachines.map((m) => m.machine_name)).toEqual(['B', 'A again']);
    act(() => bridge.emit('presence_offline', { machine_id: 2 }));
    expect(appStore.onlineMachines.map((m) => m.machine_name)).toEqual(['A again']);
    await act(async () => {
      appStore.profile = null;
    });
    expect(bridge.listening('presence_online')).toBe(0);
    expect(appStore.onlineMachines).toEqual([]);
  });
});

describe('scans from the start-up', () => {
  it('the first scan shows its summary and selects the scanned machine', async () => {
    const scanned = library(machine(7, 'Studio Mac', 'Mac14,13', [plugin({ plugin_type: 'instrument', categories: null }), plugin(), plugin()]));
    signedIn({ load_local_cache: null, sync_from_db: copy(empty), scan_plugins: scanOf(scanned, 7) });
    render(<App />);
    await waitFor(() => expect(appStore.scanComplete).not.toBeNull());
    expect(appStore.scanComplete).toEqual({
      totalScanned: 1,
      added: 1,
      errors: 0,
      totalInDb: 3,
      instrumentsInDb: 1,
      fxInDb: 2,
      machineName: 'Studio Mac / Mac14,13',
      skippedItems: [],
      fromCache: 0,
      extracted: 0,
    });
    expect(screen.getByTestId('ScanCompleteModal')).toBeTruthy();
    expect(bridge.callsOf('scan_plugins')).toEqual([{ force: false }]);
  });
});
