// The check for a newer release of the application. The release that is current at the very
// first check is only remembered, never announced; a release uploaded after the last one the
// user was told of opens the update notice and shows the header's pill until it is seen.
import type { VersionInfo } from '../records';

export const UPDATE_CHECK_INTERVAL_MS = 30 * 60 * 1000;

export interface UpdateCheckDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** Stores the release time in the local settings, leaving every other field as it is. */
  storeLastSeen: (lastSeenReleaseAt: string) => Promise<void>;
  /** Where a found release goes (the store's update fields). */
  release: { updateVersion: string | null; updateDownloadUrl: string; updateUploadedAt: string | null };
  openNotice: () => void;
}

/** A later upload time; a time that cannot be read is never later. */
export function isLaterRelease(uploadedAt: string, lastSeen: string): boolean {
  return Date.parse(uploadedAt) > Date.parse(lastSeen);
}

export function createUpdateCheck(deps: UpdateCheckDeps) {
  let lastSeen: string | null = null;
  let settingsKnown!: () => void;
  const settingsLoaded = new Promise<void>((resolve) => (settingsKnown = resolve));
  let timer: ReturnType<typeof setInterval> | undefined;
  let found = false;

  function stopRepeating() {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  }

  async function check() {
    let info: VersionInfo;
    try {
      info = (await deps.invoke('check_app_version')) as VersionInfo;
    } catch {
      return; // Offline or a service error: the next repetition tries again.
    }
    await settingsLoaded;
    if (found || !info?.uploadedAt) return;
    if (lastSeen === null) {
      lastSeen = info.uploadedAt;
      deps.storeLastSeen(info.uploadedAt).catch(() => {});
      return;
    }
    if (!isLaterRelease(info.uploadedAt, lastSeen)) return;
    found = true;
    stopRepeating();
    deps.release.updateVersion = info.version;
    deps.release.updateDownloadUrl = info.downloadUrl;
    deps.release.updateUploadedAt = info.uploadedAt;
    deps.openNotice();
  }

  return {
    /** The start-up load of the local settings has answered (its `lastSeenReleaseAt`) or failed (null). */
    settingsLoaded(lastSeenReleaseAt: string | null) {
      lastSeen = lastSeenReleaseAt;
      settingsKnown();
    },
    /** Checks now and then every 30 minutes until a newer release is found; returns the stop. */
    start(): () => void {
      void check();
      timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
      return stopRepeating;
    },
  };
}
