import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import App from './App';
import { rootUi } from './root/ui';
import { appStore } from './store';
import { bridge, deferred } from './testing/bridgeMock';
import { DEFAULT_SETTINGS, library, machine, plugin, profile, resetPage } from './testing/fixtures';

vi.mock('./bridge', () => import('./testing/bridgeMock'));

const THIS = ['Studio Mac', 'Mac14,13'];

beforeEach(() => {
  resetPage();
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

describe('start-up settings', () => {
  it.each([
    ['applies the stored layout and favourites filter', { ...DEFAULT_SETTINGS, viewMode: 'cards', startInFavorites: true }, false, 'cards', true, false],
    ['opens the permissions notice until it was shown once', { ...DEFAULT_SETTINGS, permissionsOnboardingShown: false }, false, 'list', false, true],
    ['never clears a favourites filter already on', { ...DEFAULT_SETTINGS, viewMode: 'cards' }, true, 'cards', true, false],
    ['keeps the initial values when the settings cannot be read', 'Permission denied (os error 13)', false, 'list', false, false],
  ])('%s', async (_name, settings, favoritesBefore, viewMode, favoritesMode, notice) => {
    appStore.favoritesMode = favoritesBefore as boolean;
    bridge.on('load_settings', () => {
      if (typeof settings === 'string') throw settings;
      return { ...settings, lastSeenReleaseAt: '2026-03-01T10:00:00Z' };
    });
    bridge.on('auth_load', () => ({ token: null, profile: null }));
    render(<App />);
    await waitFor(() => expect(rootUi.settingsSettled).toBe(true));
    expect(appStore.viewMode).toBe(viewMode);
    expect(appStore.favoritesMode).toBe(favoritesMode);
    expect(rootUi.permissionsNoticeOpen).toBe(notice);
    expect(rootUi.lastSeenReleaseAt).toBe(typeof settings === 'string' ? null : '2026-03-01T10:00:00Z');
  });
});

describe('gates', () => {
  it('shows "Loading…" until the refreshed profile is in, then the library gate, then the main layout', async () => {
    const refresh = deferred();
    const cache = deferred();
    bridge.answer({
      load_settings: DEFAULT_SETTINGS,
      auth_load: { token: 'stored', profile: profile() },
      auth_refresh_profile: () => refresh.promise,
      load_local_cache: () => cache.promise,
      get_current_machine_info: THIS,
      sync_from_db: library(machine(1, 'Studio Mac', 'Mac14,13', [plugin()])),
      user_notes_list: {},
      hidden_list: [],
      presence_list: [],
    });
    render(<App />);
    expect(screen.getByTestId('loading-screen').textContent).toContain('Loading…');
    await waitFor(() => expect(appStore.profile?.id).toBe('p1'));
    expect(appStore.authChecked).toBe(false);
    await act(async () => refresh.resolve(profile()));
    expect(appStore.authChecked).toBe(true);
    expect(screen.getByTestId('loading-screen').textContent).toContain('Loading plugins…');
    await act(async () => cache.resolve(null));
    await screen.findByTestId('main-layout');
    expect(screen.getByTestId('LibraryView')).toBeTruthy();
  });

  it('shows the sign-in card alone without a stored sign-in', async () => {
    bridge.answer({ load_settings: DEFAULT_SETTINGS, auth_load: { token: null, profile: null } });
    render(<App />);
    await screen.findByTestId('auth-card');
    expect(screen.queryByRole('banner')).toBeNull();
    expect(appStore.authChecked).toBe(true);
    expect(bridge.commands()).not.toContain('auth_refresh_profile');
  });
});
