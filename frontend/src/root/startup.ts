// What the page starts when it mounts: the local settings, the check of the stored sign-in and
// the image download progress.
import { invoke, listen } from '../bridge';
import { showsMacPermissions } from '../platform';
import type { AuthState, ImageSyncProgress, ImageSyncState, Profile, Settings } from '../records';
import { appStore } from '../store';
import { takeEarly, takeOrInvoke } from './early';
import { rootUi } from './ui';
import { errorText } from './notify';

const IMAGE_PROGRESS_CLEAR_MS = 1500;
// At most one shown payload per this long; the latest of those in between follows at its end.
const IMAGE_PROGRESS_SHOW_MS = 100;

export function loadStartupSettings(): void {
  takeOrInvoke<Settings>('load_settings')
    .then((settings) => {
      appStore.viewMode = settings.viewMode;
      if (settings.startInFavorites) appStore.favoritesMode = true;
      rootUi.lastSeenReleaseAt = settings.lastSeenReleaseAt;
      if (!settings.permissionsOnboardingShown && showsMacPermissions()) rootUi.permissionsNoticeOpen = true;
    })
    .catch(() => {
      // The initial values stay.
    })
    .finally(() => {
      rootUi.settingsSettled = true;
    });
}

let storedAccount: string | null = null;

/** The account of the sign-in stored when the page loaded, or null when there was none. */
export function storedAccountId(): string | null {
  return storedAccount;
}

/** Shows the stored profile at once, then the refreshed one; the check ends after the refresh. */
export async function checkStoredSignIn(): Promise<void> {
  storedAccount = null;
  // Sent beside the stored sign-in at the page's load, when this is the first check.
  const earlyRefresh = takeEarly<Profile | null>('auth_refresh_profile');
  try {
    const stored = await takeOrInvoke<AuthState>('auth_load');
    if (!stored?.token || !stored.profile) {
      appStore.profile = null;
      return;
    }
    storedAccount = stored.profile.id;
    appStore.profile = stored.profile;
    try {
      appStore.profile = (await (earlyRefresh ?? invoke<Profile | null>('auth_refresh_profile'))) ?? null;
    } catch {
      appStore.profile = null;
    }
  } catch {
    appStore.profile = null;
  } finally {
    appStore.authChecked = true;
  }
}

/**
 * Follows the image downloads for the life of the page; returns the release function. A
 * download of a whole library reports thousands of payloads in quick succession: the first is
 * shown at once, and those that follow within a moment of it only as the latest at its end,
 * so the header is drawn a few times a second instead of once per image.
 */
export function followImageProgress(): () => void {
  let clearTimer: ReturnType<typeof setTimeout> | undefined;
  let showTimer: ReturnType<typeof setTimeout> | undefined;
  let latest: ImageSyncState | null = null;
  let released = false;
  let unlisten: (() => void) | undefined;
  const showLatest = () => {
    showTimer = undefined;
    if (latest === null) return;
    appStore.imageSync = latest;
    latest = null;
    showTimer = setTimeout(showLatest, IMAGE_PROGRESS_SHOW_MS);
  };
  listen<ImageSyncProgress>('image_sync_progress', ({ current, total, downloaded, done }) => {
    latest = { current, total, downloaded };
    if (showTimer === undefined) showLatest();
    clearTimeout(clearTimer);
    if (done) {
      clearTimer = setTimeout(() => {
        appStore.imageSync = null;
      }, IMAGE_PROGRESS_CLEAR_MS);
    }
  })
    .then((un) => {
      if (released) un();
      else unlisten = un;
    })
    .catch((e) => console.error('[images] progress subscription failed:', errorText(e)));
  return () => {
    released = true;
    clearTimeout(clearTimer);
    clearTimeout(showTimer);
    unlisten?.();
  };
}
