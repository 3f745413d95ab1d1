import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import App from '../App';
import type { Settings } from '../records';
import { rootUi } from '../root/ui';
import { appStore } from '../store';
import { bridge } from '../testing/bridgeMock';
import { DEFAULT_SETTINGS, library, machine, plugin, profile, resetPage } from '../testing/fixtures';
import { accountAnswers } from '../testing/signedIn';
import { completeOnboarding, markReleaseSeen } from './notices';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

const STORED: Settings = {
  viewMode: 'cards',
  startInFavorites: true,
  dismissedUpdateVersion: '0.0.9',
  lastSeenReleaseAt: '2026-02-01T00:00:00Z',
  permissionsOnboardingShown: false,
};
const NEWER = { version: '0.2.0', downloadUrl: 'https://varnoth.example/0.2.0', uploadedAt: '2026-03-01T00:00:00Z' };

beforeEach(() => {
  resetPage();
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

const saved = () => bridge.callsOf('save_settings').map((a) => a.settings);

describe('load-then-save of the notices', () => {
  it.each([
    ['completeOnboarding', () => completeOnboarding(), { ...STORED, permissionsOnboardingShown: true }],
    ['markReleaseSeen', () => markReleaseSeen(), { ...STORED, lastSeenReleaseAt: '2026-03-01T00:00:00Z' }],
  ])('%s changes only its own field', async (_name, run, expected) => {
    Object.assign(appStore, { updateVersion: '0.2.0', updateUploadedAt: '2026-03-01T00:00:00Z' });
    Object.assign(rootUi, { updateNoticeOpen: true, permissionsNoticeOpen: true });
    bridge.answer({ load_settings: STORED, save_settings: null });
    run();
    await waitFor(() => expect(saved()).toEqual([expected]));
  });

  it.each([['completeOnboarding', completeOnboarding], ['markReleaseSeen', markReleaseSeen]])(
    '%s saves nothing when the stored settings cannot be read, and still closes',
    async (_name, run) => {
      Object.assign(appStore, { updateVersion: '0.2.0', updateUploadedAt: '2026-03-01T00:00:00Z' });
      Object.assign(rootUi, { updateNoticeOpen: true, permissionsNoticeOpen: true });
      bridge.on('load_settings', () => {
        throw 'Permission denied (os error 13)';
      });
      run();
      await act(async () => {});
      expect(bridge.commands()).toEqual(['load_settings']);
      expect(run === completeOnboarding ? rootUi.permissionsNoticeOpen : rootUi.updateNoticeOpen).toBe(false);
    },
  );

  it('marking the release seen drops the pill; without a found release it only closes', async () => {
    Object.assign(appStore, { updateVersion: '0.2.0', updateUploadedAt: '2026-03-01T00:00:00Z' });
    rootUi.updateNoticeOpen = true;
    bridge.answer({ load_settings: STORED, save_settings: null });
    markReleaseSeen();
    expect([rootUi.updateNoticeOpen, appStore.updateVersion, appStore.updateUploadedAt]).toEqual([false, null, null]);
    markReleaseSeen();
    await act(async () => {});
    expect(bridge.commands()).toEqual(['load_settings', 'save_settings']);
  });
});

describe('the notices in the page', () => {
  function signedOutStart(version: unknown) {
    bridge.answer({
      load_settings: { ...STORED, permissionsOnboardingShown: true },
      auth_load: { token: null, profile: null },
      check_app_version: version,
      save_settings: null,
    });
  }

  it('a release found on the sign-in screen shows with the main layout, and its pill reopens it', async () => {
    signedOutStart(NEWER);
    render(<App />);
    await screen.findByTestId('auth-card');
    await waitFor(() => expect(rootUi.updateNoticeOpen).toBe(true));
    expect(screen.queryByText('New version available')).toBeNull();

    const home = library(machine(1, 'Studio Mac', 'Mac14,13', [plugin()]));
    bridge.answer(
      accountAnswers({
        get_user_settings: { clipboardEnabled: true, clipboardFormat: 'vendor_name' },
        load_local_cache: home,
        get_current_machine_info: ['Studio Mac', 'Mac14,13'],
        sync_from_db: home,
        prefetch_images: 0,
      }),
    );
    await act(async () => {
      appStore.profile = profile();
    });
    await screen.findByText('New version available');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByText('New version available')).toBeNull());
    expect(screen.queryByTitle('Update available: 0.2.0')).toBeNull();
    await waitFor(() => expect(saved()).toEqual([{ ...STORED, permissionsOnboardingShown: true, lastSeenReleaseAt: NEWER.uploadedAt }]));
  });

  it('the first check of a fresh start stores the current release and shows nothing', async () => {
    bridge.answer({
      load_settings: DEFAULT_SETTINGS,
      auth_load: { token: null, profile: null },
      check_app_version: NEWER,
      save_settings: null,
    });
    render(<App />);
    await waitFor(() => expect(saved()).toEqual([{ ...DEFAULT_SETTINGS, lastSeenReleaseAt: NEWER.uploadedAt }]));
    expect(rootUi.updateNoticeOpen).toBe(false);
    expect(appStore.updateVersion).toBeNull();
  });
});
