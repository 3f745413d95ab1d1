import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import App from '../App';
import { appStore, initialAppStore } from '../store';
import { bridge, deferred } from '../testing/bridgeMock';
import { copy, library, machine, plugin, profile, resetPage } from '../testing/fixtures';
import { answerSignedIn } from '../testing/signedIn';
import { rootUi } from './ui';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

beforeEach(() => {
  resetPage();
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

const mine = library(machine(7, 'Studio Mac', 'Mac14,13', [plugin({ name: 'Verb', is_favorite: true, image_url: 'https://i/v.png' })]));

function signedIn(logout: () => unknown) {
  answerSignedIn({
    user_notes_list: { 'com.acme.a': 'warm' },
    hidden_list: ['com.acme.h'],
    load_local_cache: copy(mine),
    get_current_machine_info: ['Studio Mac', 'Mac14,13'],
    sync_from_db: () => copy(mine),
    presence_stop: () => Promise.reject('presence is not running'),
    auth_logout: logout,
  });
}

describe('sign-out', () => {
  it('asks first, stops presence and the sign-in in order, and clears exactly its fields', async () => {
    const logout = deferred();
    signedIn(() => logout.promise);
    render(<App />);
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(appStore.syncing).toBe(false));
    // The image download the sync asks for once its frame is painted, before the sign-out.
    await waitFor(() => expect(bridge.commands()).toContain('prefetch_images'));
    Object.assign(appStore, { settingsMode: true, selectedCategory: 'Delay', search: 'verb', updateVersion: '2.0.0', selectedPlugin: plugin() });
    fireEvent.click(screen.getByTitle('Logout (ann@example.com)'));
    const dialog = await screen.findByRole('dialog', { name: 'Sign out?' });
    expect(dialog.textContent).toContain(
      'Your session will end. Local plugin and image cache will be preserved — everything will reload after signing back in. Account: ann@example.com',
    );
    const kept = { ...copy(appStore), profile: null };
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await act(async () => {});
    expect(screen.getByRole('button', { name: '…' })).toHaveProperty('disabled', true);
    expect(bridge.commands().slice(-2)).toEqual(['presence_stop', 'auth_logout']);
    await act(async () => logout.reject('keyring locked'));
    await screen.findByTestId('auth-card');
    const cleared = {
      profile: null,
      cache: null,
      favoriteNames: [],
      pluginImages: {},
      pluginDescriptions: {},
      pluginNotes: {},
      selectedPlugin: null,
      selectedMachineId: null,
      currentMachineId: null,
      loading: true,
      hiddenBundleIds: [],
      onlineMachines: [],
    };
    expect(copy(appStore)).toEqual({ ...kept, ...cleared });
    expect([appStore.settingsMode, appStore.search, appStore.clipboardEnabled, appStore.updateVersion]).toEqual([true, 'verb', false, '2.0.0']);
    expect(rootUi.signOutOpen).toBe(false);
  });

  it('cancelling keeps the session; signing in again reloads the account lists and the library', async () => {
    signedIn(() => null);
    render(<App />);
    await screen.findByTestId('main-layout');
    fireEvent.click(screen.getByTitle('Logout (ann@example.com)'));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByTitle('Logout (ann@example.com)'));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    await screen.findByTestId('auth-card');
    const before = bridge.calls.length;
    await act(async () => {
      appStore.profile = profile();
    });
    await screen.findByTestId('main-layout');
    const again = bridge.commands().slice(before);
    for (const cmd of ['user_notes_list', 'hidden_list', 'presence_list', 'load_local_cache', 'sync_from_db']) expect(again, cmd).toContain(cmd);
    await waitFor(() => expect(appStore.hiddenBundleIds).toEqual(['com.acme.h']));
    expect(appStore.favoriteNames).toEqual(['Verb']);
    expect(Object.keys(initialAppStore())).toEqual(Object.keys(appStore));
  });
});
