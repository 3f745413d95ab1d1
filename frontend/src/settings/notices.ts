// The two notices of the root that remember in the local settings that they were seen: the
// update notice (with its check) and the first-run permissions notice.
import { subscribe } from 'valtio';
import { invoke } from '../bridge';
import { updateSettings } from '../root/settingsFile';
import { rootUi } from '../root/ui';
import { appStore } from '../store';
import { createUpdateCheck } from './updateCheck';

/** Starts the update check of this page's life; returns its stop. */
export function startUpdateCheck(): () => void {
  const check = createUpdateCheck({
    invoke: (cmd, args) => invoke(cmd, args),
    storeLastSeen: (lastSeenReleaseAt) => updateSettings({ lastSeenReleaseAt }),
    release: appStore,
    openNotice: () => {
      rootUi.updateNoticeOpen = true;
    },
  });
  // The first comparison waits for the start-up load of the local settings.
  let unsubscribe = () => {};
  const settled = () => {
    if (!rootUi.settingsSettled) return false;
    check.settingsLoaded(rootUi.lastSeenReleaseAt);
    return true;
  };
  if (!settled()) {
    unsubscribe = subscribe(rootUi, () => {
      if (settled()) unsubscribe();
    });
  }
  const stop = check.start();
  return () => {
    unsubscribe();
    stop();
  };
}

/** "Download" or the close button of the update notice: the release counts as seen. */
export function markReleaseSeen(): void {
  rootUi.updateNoticeOpen = false;
  const uploadedAt = appStore.updateUploadedAt;
  if (!uploadedAt) return;
  rootUi.lastSeenReleaseAt = uploadedAt;
  updateSettings({ lastSeenReleaseAt: uploadedAt }).catch(() => {});
  appStore.updateVersion = null;
  appStore.updateUploadedAt = null;
}

/** The permissions notice was read; it shows again at the next start only if this cannot be saved. */
export function completeOnboarding(): void {
  rootUi.permissionsNoticeOpen = false;
  updateSettings({ permissionsOnboardingShown: true }).catch(() => {});
}
