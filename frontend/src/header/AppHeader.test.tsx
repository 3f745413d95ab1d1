import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { rootUi } from '../root/ui';
import { appStore, type AppStore } from '../store';
import { bridge } from '../testing/bridgeMock';
import { DEFAULT_SETTINGS, plugin, profile, resetPage } from '../testing/fixtures';
import AppHeader from './AppHeader';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

beforeEach(() => {
  resetPage();
  appStore.profile = profile({ role: 'ADMIN' });
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

const flush = () => act(async () => {});
const FLAGS = ['settingsMode', 'adminMode', 'chainsMode', 'hiddenMode', 'managerMode', 'favoritesMode'] as const;
type Flag = (typeof FLAGS)[number];

function state() {
  const on = FLAGS.filter((f) => appStore[f]);
  return { on, category: appStore.selectedCategory, search: appStore.search, panel: appStore.selectedPlugin !== null };
}

function start(on: Flag[]) {
  for (const f of FLAGS) appStore[f] = on.includes(f);
  appStore.selectedCategory = 'Delay';
  appStore.search = 'verb';
  appStore.selectedPlugin = plugin();
}

const BUTTONS: Record<string, () => HTMLElement> = {
  Manager: () => screen.getByTitle('Admin: Plugin Catalog'),
  Chains: () => screen.getByText('Chains').closest('button')!,
  Compare: () => screen.getByTitle(/Compare/),
  Hidden: () => screen.getByTitle(/idden plugins/),
  Settings: () => screen.getByTitle('Settings'),
  Favorites: () => screen.getByText('Favorites').closest('button')!,
  Home: () => screen.getByText('Varnoth'),
};

describe('view toggles', () => {
  const kept = { category: 'Delay', search: 'verb' };
  const reset = { category: null, search: '' };
  it.each([
    // [button, flags before, flags after, filter after, panel stays open]
    ['Manager', ['favoritesMode', 'chainsMode'], ['adminMode'], reset, false],
    ['Chains', ['settingsMode'], ['chainsMode'], reset, false],
    ['Compare', ['hiddenMode', 'favoritesMode'], ['managerMode'], reset, false],
    ['Hidden', ['managerMode', 'favoritesMode'], ['hiddenMode'], kept, false],
    ['Settings', ['adminMode', 'chainsMode'], ['settingsMode'], kept, false],
    ['Manager', ['adminMode'], [], kept, true],
    ['Chains', ['chainsMode'], [], kept, true],
    ['Compare', ['managerMode'], [], kept, true],
    ['Hidden', ['hiddenMode'], [], kept, true],
    ['Settings', ['settingsMode', 'favoritesMode'], ['favoritesMode'], kept, true],
    ['Favorites', ['settingsMode'], ['favoritesMode'], reset, true],
    ['Favorites', ['favoritesMode', 'hiddenMode'], [], reset, true],
    ['Home', ['chainsMode', 'favoritesMode'], [], kept, false],
  ] as const)('%s from %j gives %j', async (name, before, after, filter, panel) => {
    bridge.answer({ load_settings: DEFAULT_SETTINGS, save_settings: null });
    start([...before]);
    render(<AppHeader />);
    fireEvent.click(BUTTONS[name]());
    await flush();
    expect(state()).toEqual({ on: [...after], ...filter, panel });
    const saved = bridge.callsOf('save_settings');
    if (name === 'Favorites') expect(saved).toEqual([{ settings: { ...DEFAULT_SETTINGS, startInFavorites: after.length > 0 } }]);
    else expect(saved).toEqual([]);
  });

  // Every toggle from every view: a view's own button returns to the library; another view's
  // button opens that view alone (Manager, Chains and Compare also reset the library filter);
  // Favorites shows the filtered library; Home the library as it was.
  const VIEWS: Record<string, Flag | null> = {
    library: null,
    settings: 'settingsMode',
    admin: 'adminMode',
    chains: 'chainsMode',
    hidden: 'hiddenMode',
    compare: 'managerMode',
  };
  const TOGGLES: [string, Flag | null, boolean][] = [
    ['Manager', 'adminMode', true],
    ['Chains', 'chainsMode', true],
    ['Compare', 'managerMode', true],
    ['Hidden', 'hiddenMode', false],
    ['Settings', 'settingsMode', false],
  ];
  const everyCase = Object.entries(VIEWS).flatMap(([view, open]) => [
    ...TOGGLES.map(([button, flag, resets]) => {
      const closing = open === flag;
      return [button, view, closing ? [] : [flag], closing || !resets ? kept : reset, closing] as const;
    }),
    ['Favorites', view, ['favoritesMode'], reset, true] as const,
    ['Home', view, [], kept, false] as const,
  ]);
  it.each(everyCase)('%s from the %s view', async (name, view, after, filter, panel) => {
    bridge.answer({ load_settings: DEFAULT_SETTINGS, save_settings: null });
    const open = VIEWS[view];
    start(open ? [open] : []);
    render(<AppHeader />);
    fireEvent.click(BUTTONS[name]());
    await flush();
    expect(state()).toEqual({ on: after, ...filter, panel });
  });

  it('offers Manager only to an administrator', () => {
    appStore.profile = profile({ role: 'USER' });
    render(<AppHeader />);
    expect(screen.queryByText('Manager')).toBeNull();
    expect(screen.getByTitle('Logout (ann@example.com)')).toBeTruthy();
  });

  it.each([
    ['chainsMode', 'Chains', 'Close Chains', 'FX Chains'],
    ['managerMode', 'Compare', 'Close Compare', 'Compare machines'],
    ['hiddenMode', 'Hidden', 'Close hidden plugins', 'Hidden plugins'],
    ['favoritesMode', 'Favorites', 'Show all plugins', 'Show favorites only'],
  ] as const)('titles the %s button by its state', async (flag, name, onTitle, offTitle) => {
    render(<AppHeader />);
    expect(BUTTONS[name]().title).toBe(offTitle);
    await act(async () => {
      appStore[flag] = true;
    });
    expect(BUTTONS[name]().title).toBe(onTitle);
  });
});

describe('layout toggle and saved view settings', () => {
  it('saves the layout with the other stored fields kept', async () => {
    const stored = { ...DEFAULT_SETTINGS, lastSeenReleaseAt: '2026-02-01T00:00:00Z', permissionsOnboardingShown: true, dismissedUpdateVersion: '0.9.0' };
    bridge.answer({ load_settings: stored, save_settings: null });
    appStore.favoritesMode = true;
    render(<AppHeader />);
    fireEvent.click(screen.getByTitle('Card view'));
    await flush();
    expect(appStore.viewMode).toBe('cards');
    expect(bridge.callsOf('save_settings')).toEqual([{ settings: { ...stored, viewMode: 'cards', startInFavorites: true } }]);
    expect(screen.getByTitle('Card view').getAttribute('aria-pressed')).toBe('true');
  });

  it('saves nothing when the stored settings cannot be read', async () => {
    bridge.answer({ load_settings: () => Promise.reject('Permission denied (os error 13)'), save_settings: null });
    render(<AppHeader />);
    fireEvent.click(screen.getByTitle('Card view'));
    await flush();
    expect(appStore.viewMode).toBe('cards');
    expect(bridge.callsOf('save_settings')).toEqual([]);
  });
});

describe('sync and scan', () => {
  it.each([
    ['syncing', { syncing: true }, 'Syncing…', 'Scan'],
    ['scanning', { scanning: true }, 'Sync', 'Scanning…'],
  ])('both are disabled while %s', (_name, running, syncLabel, scanLabel) => {
    Object.assign(appStore, running);
    render(<AppHeader />);
    expect(screen.getByText(syncLabel).closest('button')!.disabled).toBe(true);
    expect(screen.getByText(scanLabel).closest('button')!.disabled).toBe(true);
    expect(screen.getByLabelText('Scan options')).toHaveProperty('disabled', true);
  });

  it('the options menu closes on a press outside the button, not inside, and forces a full scan', async () => {
    bridge.on('scan_plugins', () => new Promise(() => {}));
    render(
      <div>
        <AppHeader />
        <p>outside</p>
      </div>,
    );
    fireEvent.click(screen.getByLabelText('Scan options'));
    await flush();
    expect(screen.getByText('Re-read all plugins from disk')).toBeTruthy();
    fireEvent.mouseDown(screen.getByText('Force full scan'));
    await flush();
    expect(rootUi.scanMenuOpen).toBe(true);
    fireEvent.mouseDown(screen.getByText('outside'));
    await flush();
    expect(screen.queryByText('Force full scan')).toBeNull();
    fireEvent.click(screen.getByLabelText('Scan options'));
    await flush();
    fireEvent.click(screen.getByText('Force full scan'));
    await flush();
    expect(screen.queryByText('Force full scan')).toBeNull();
    expect(bridge.callsOf('scan_plugins')).toEqual([{ force: true }]);
  });

  it('the Scan button runs an incremental scan and Sync a synchronisation', async () => {
    bridge.on('scan_plugins', () => new Promise(() => {}));
    render(<AppHeader />);
    fireEvent.click(screen.getByTitle('Incremental scan (only new/changed plugins)'));
    await flush();
    expect(bridge.callsOf('scan_plugins')).toEqual([{ force: false }]);
    cleanup();
    resetPage();
    appStore.profile = profile();
    bridge.on('sync_from_db', () => new Promise(() => {})).on('get_current_machine_info', () => ['a', 'b']);
    render(<AppHeader />);
    fireEvent.click(screen.getByText('Sync'));
    await flush();
    expect(bridge.commands().sort()).toEqual(['get_current_machine_info', 'sync_from_db']);
    expect(screen.getByText('Syncing…')).toBeTruthy();
  });
});

describe('indicators', () => {
  it.each([
    [null, null],
    [{ current: 0, total: 0, downloaded: 0 }, null],
    [{ current: 2, total: 5, downloaded: 1 }, 'Images 2/5'],
    [{ current: 5, total: 5, downloaded: 4 }, 'Done'],
  ] as [AppStore['imageSync'], string | null][])('the image pill for %j', (imageSync, text) => {
    appStore.imageSync = imageSync;
    render(<AppHeader />);
    expect(screen.queryByTestId('image-pill')?.textContent ?? null).toBe(text);
  });

  it('marks the Hidden button while something is hidden', async () => {
    render(<AppHeader />);
    expect(screen.queryByTestId('hidden-dot')).toBeNull();
    await act(async () => {
      appStore.hiddenBundleIds = ['com.acme.x'];
    });
    expect(screen.getByTestId('hidden-dot')).toBeTruthy();
  });

  it('opens the sign-out confirmation from Logout', () => {
    render(<AppHeader />);
    fireEvent.click(screen.getByTitle('Logout (ann@example.com)'));
    expect(rootUi.signOutOpen).toBe(true);
  });
});

describe('a narrow window', () => {
  it('every control keeps an icon and a name, and a tooltip for when its label gives way', () => {
    appStore.imageSync = { current: 2, total: 5, downloaded: 1 };
    render(<AppHeader />);
    const controls = [...document.querySelectorAll('header button')].map((b) => [
      b.querySelector('svg') !== null,
      b.getAttribute('aria-label') ?? b.textContent,
      b.getAttribute('title'),
    ]);
    expect(controls).toEqual([
      [true, '', 'List view'],
      [true, '', 'Card view'],
      [true, 'Favorites', 'Show favorites only'],
      [true, 'Manager', 'Admin: Plugin Catalog'],
      [true, 'Chains', 'FX Chains'],
      [true, 'Sync', 'Sync'],
      [true, 'Scan', 'Incremental scan (only new/changed plugins)'],
      [true, 'Scan options', 'Scan options'],
      [true, '', 'Compare machines'],
      [true, '', 'Hidden plugins'],
      [true, '', 'Settings'],
      [true, '', 'Logout (ann@example.com)'],
    ]);
    // The labels are the texts that give way; the icons never shrink.
    const labels = [...document.querySelectorAll('header .header-label')].map((l) => l.textContent);
    expect(labels).toEqual(['Favorites', 'Manager', 'Chains', 'Images ', 'Sync', 'Scan']);
    expect([...document.querySelectorAll('header svg')].every((svg) => getComputedStyle(svg).flexShrink === '0')).toBe(true);
  });
});

describe('the home logo from the keyboard', () => {
  it.each([
    // [focused, key, home clicked, notice opened]
    ['the logo', 'Enter', true, false],
    ['the logo', ' ', true, false],
    ['the update pill', 'Enter', false, true],
  ] as const)('%s with %j', async (focused, key, home, notice) => {
    appStore.updateVersion = '2.0.0';
    appStore.settingsMode = true;
    rootUi.updateNoticeOpen = false;
    render(<AppHeader />);
    const logo = screen.getByText('Varnoth').closest('[role="button"]') as HTMLElement;
    const target = focused === 'the logo' ? logo : screen.getByTitle('Update available: 2.0.0');
    target.focus();
    // As a browser does: a button's Enter clicks it unless the page held the key back.
    if (fireEvent.keyDown(target, { key }) && target instanceof HTMLButtonElement && key === 'Enter') fireEvent.click(target);
    await flush();
    expect([!appStore.settingsMode, rootUi.updateNoticeOpen]).toEqual([home, notice]);
  });
});
