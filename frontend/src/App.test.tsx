import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import App from './App';
import { invoke } from './bridge';
import { appStore } from './store';

vi.mock('./bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));

const invokeMock = vi.mocked(invoke);

function answer(replies: Record<string, () => Promise<unknown>>) {
  invokeMock.mockImplementation((cmd: string) => (replies[cmd] ?? (() => Promise.reject(`no ${cmd}`)))() as never);
}

const storedSettings = {
  viewMode: 'cards',
  startInFavorites: true,
  dismissedUpdateVersion: null,
  lastSeenReleaseAt: null,
  permissionsOnboardingShown: true,
};

describe('App start screen', () => {
  beforeEach(() => {
    Object.assign(appStore, { viewMode: 'list', favoritesMode: false, machineName: null, machineModel: null });
  });
  afterEach(cleanup);

  it('loads the settings and the machine info once and shows the machine name', async () => {
    answer({
      load_settings: () => Promise.resolve(storedSettings),
      get_current_machine_info: () => Promise.resolve(['Studio Mac', 'Mac14,13']),
    });
    render(<App />);
    expect(await screen.findByTestId('machine-name')).toHaveProperty('textContent', 'Studio Mac');
    expect(screen.getByText('Mac14,13')).toBeTruthy();
    expect(invokeMock.mock.calls.map((c) => c[0]).sort()).toEqual(['get_current_machine_info', 'load_settings']);
    expect(appStore.viewMode).toBe('cards');
    expect(appStore.favoritesMode).toBe(true);
  });

  it('keeps the initial values when the settings cannot be loaded', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    answer({
      load_settings: () => Promise.reject('Permission denied (os error 13)'),
      get_current_machine_info: () => Promise.resolve(['Laptop', 'unknown']),
    });
    render(<App />);
    await screen.findByText('Laptop');
    expect(appStore.viewMode).toBe('list');
    expect(appStore.favoritesMode).toBe(false);
  });

  it('never clears favourites mode from the settings', async () => {
    appStore.favoritesMode = true;
    answer({
      load_settings: () => Promise.resolve({ ...storedSettings, startInFavorites: false }),
      get_current_machine_info: () => new Promise(() => {}),
    });
    render(<App />);
    await waitFor(() => expect(appStore.viewMode).toBe('cards'));
    expect(appStore.favoritesMode).toBe(true);
    expect(screen.queryByTestId('machine-name')).toBeNull();
  });
});
