// The root's own screen state: which of its dialogs and menus are open, the bulk action flags,
// and what the start-up load of the local settings delivered for the update check.
import { proxy } from 'valtio';

export interface RootUi {
  scanMenuOpen: boolean;
  signOutOpen: boolean;
  signOutBusy: boolean;
  updateNoticeOpen: boolean;
  permissionsNoticeOpen: boolean;
  /** A bulk hide or a bulk delete runs. */
  bulkBusy: boolean;
  bulkConfirmOpen: boolean;
  bulkProgressOpen: boolean;
  /** The number of selected plug-ins remembered for the bulk delete confirmation and progress. */
  bulkCount: number;
  /** The start-up load of the local settings has answered or failed. */
  settingsSettled: boolean;
  /** The `lastSeenReleaseAt` of that load (null when absent or when the load failed). */
  lastSeenReleaseAt: string | null;
}

export function initialRootUi(): RootUi {
  return {
    scanMenuOpen: false,
    signOutOpen: false,
    signOutBusy: false,
    updateNoticeOpen: false,
    permissionsNoticeOpen: false,
    bulkBusy: false,
    bulkConfirmOpen: false,
    bulkProgressOpen: false,
    bulkCount: 0,
    settingsSettled: false,
    lastSeenReleaseAt: null,
  };
}

export const rootUi = proxy<RootUi>(initialRootUi());
