import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import App from './App';
import { rootUi } from './root/ui';
import { appStore, type AppStore } from './store';
import { bridge, deferred } from './testing/bridgeMock';
import { pageOn, type Face } from './testing/platform';
import { DEFAULT_SETTINGS, library, machine, plugin, profile, resetPage } from './testing/fixtures';
import { answerSignedIn } from './testing/signedIn';

vi.mock('./bridge', () => import('./testing/bridgeMock'));
const panelProps = vi.hoisted(() => ({ last: null as null | Record<string, unknown> }));
vi.mock('./details/PluginDetailPanel', () => ({
  default: (p: Record<string, unknown>) => {
    panelProps.last = p;
    return <div data-testid="PluginDetailPanel" />;
  },
}));
vi.mock('./bulk/BulkActionBar', () => ({
  default: (p: { count: number; disabled: boolean }) => <div data-testid="BulkActionBar">{`${p.count} ${p.disabled}`}</div>,
}));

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
    ['never opens the permissions notice on Linux', { ...DEFAULT_SETTINGS, permissionsOnboardingShown: false }, false, 'list', false, false, 'linux'],
    ['never clears a favourites filter already on', { ...DEFAULT_SETTINGS, viewMode: 'cards' }, true, 'cards', true, false],
    ['keeps the initial values when the settings cannot be read', 'Permission denied (os error 13)', false, 'list', false, false],
  ])('%s', async (_name, settings, favoritesBefore, viewMode, favoritesMode, notice, face = 'darwin') => {
    pageOn(face as Face);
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
    answerSignedIn({
      auth_refresh_profile: () => refresh.promise,
      load_local_cache: () => cache.promise,
      get_current_machine_info: THIS,
      sync_from_db: library(machine(1, 'Studio Mac', 'Mac14,13', [plugin()])),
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

/** The main layout with the account signed in and an empty library (the library step fails). */
async function mainLayout() {
  answerSignedIn();
  render(<App />);
  await screen.findByTestId('main-layout');
}

const set = (fields: Partial<typeof appStore>) =>
  act(async () => {
    Object.assign(appStore, fields);
  });

describe('main layout', () => {
  it.each([
    [{}, 'LibraryView'],
    [{ favoritesMode: true }, 'LibraryView'],
    [{ managerMode: true }, 'CompareView'],
    [{ managerMode: true, hiddenMode: true }, 'HiddenView'],
    [{ hiddenMode: true, chainsMode: true }, 'ChainsView'],
    [{ chainsMode: true, adminMode: true }, 'AdminCatalogView'],
    [{ adminMode: true, settingsMode: true, managerMode: true }, 'SettingsView'],
  ])('the flags %j show %s', async (flags, view) => {
    await mainLayout();
    await set(flags);
    for (const v of ['LibraryView', 'CompareView', 'HiddenView', 'ChainsView', 'AdminCatalogView', 'SettingsView'])
      expect(screen.queryByTestId(v) !== null, v).toBe(v === view);
  });

  it.each([
    ['a synchronisation', { syncing: true }, ['loading-overlay']],
    ['a scan', { scanning: true }, ['ScanProgressModal']],
    ['a finished scan', { scanComplete: { totalScanned: 1 } as never }, ['ScanCompleteModal']],
    ['a finished scan while another runs', { scanning: true, scanComplete: { totalScanned: 1 } as never }, ['ScanProgressModal']],
    ['a found release without its notice', { updateVersion: '2.0.0' }, []],
  ] as [string, Partial<AppStore>, string[]][])('%s shows its overlay', async (_name, fields, shown) => {
    await mainLayout();
    await set(fields);
    for (const id of ['loading-overlay', 'ScanProgressModal', 'ScanCompleteModal', 'UpdateModal'])
      expect(screen.queryByTestId(id) !== null, id).toBe(shown.includes(id));
  });

  it('stacks the open overlays in their order over the view', async () => {
    await mainLayout();
    await act(async () => {
      Object.assign(rootUi, { signOutOpen: true, updateNoticeOpen: true, bulkConfirmOpen: true, bulkProgressOpen: true, bulkCount: 2, permissionsNoticeOpen: true });
    });
    await set({ updateVersion: '2.0.0', syncing: true, scanning: true, selectedPlugin: plugin() });
    const order = [...document.querySelectorAll('[data-testid]')].map((e) => e.getAttribute('data-testid'));
    const layers = ['confirm-dialog', 'UpdateModal', 'loading-overlay', 'ScanProgressModal', 'PluginDetailPanel', 'BulkActionBar', 'BulkDeleteProgressModal', 'PermissionsOnboardingModal'];
    const overlays = order.slice(order.indexOf('LibraryView') + 1).filter((id) => layers.includes(id!));
    expect(overlays).toEqual([
      'confirm-dialog',
      'UpdateModal',
      'loading-overlay',
      'ScanProgressModal',
      'PluginDetailPanel',
      'BulkActionBar',
      'confirm-dialog',
      'BulkDeleteProgressModal',
      'PermissionsOnboardingModal',
    ]);
    expect(screen.getByRole('dialog', { name: 'Delete 2 plugins?' }).textContent).toContain(
      'Files for the selected plugins will be moved to the Trash (recoverable), and their installations will be removed from this machine. The global catalog is not affected. This cannot be undone once started.',
    );
  });

  it("hands the details panel the selected plug-in with its name's entries", async () => {
    await mainLayout();
    await set({
      selectedPlugin: plugin({ name: 'Verb' }),
      favoriteNames: ['Verb'],
      pluginImages: { Verb: 'https://i/v.png' },
      selectedBundleIds: ['com.a', 'com.b'],
    });
    expect(panelProps.last).toMatchObject({ isFavorite: true, imageUrl: 'https://i/v.png', description: null, plugin: { name: 'Verb' } });
    expect(screen.getByTestId('BulkActionBar').textContent).toBe('2 false');
    await act(async () => (panelProps.last!.onClose as () => void)());
    expect(screen.queryByTestId('PluginDetailPanel')).toBeNull();
  });
});
