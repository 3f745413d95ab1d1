// Fetching the library from the server: registration of this computer when the server does not
// know it, the image prefetch, and the first scan of a machine without plug-ins.
import { afterNextPaint } from '../afterPaint';
import { invoke } from '../bridge';
import type { CacheData, MachineInfo } from '../records';
import { appStore } from '../store';
import { adoptLibrary, findThisMachine, keepOrFirstMachine } from './library';
import { errorText, notify } from './notify';
import { startScan } from './scan';
import { signOutCount } from './signOut';

// Synchronisations may overlap (start-up, the settings' removal of a machine): the one started
// last lifts the overlay when it ends.
let started = 0;

/**
 * Whether the page is now in another session than the one a synchronisation started in:
 * another account signed in, or any account signed in again after a sign-out. Such a
 * synchronisation's library and error belong to the session that ended; with nobody signed
 * in, its error is still told.
 */
function sessionEnded(account: string | null, signOuts: number): () => boolean {
  return () => {
    const now = appStore.profile?.id ?? null;
    return now !== null && (now !== account || signOutCount() !== signOuts);
  };
}

/**
 * Asks the back end to cache every image of the library, without waiting for it. The call (all
 * the library's addresses) and the progress it reports go out once the frame that lifts the
 * sync overlay has been painted.
 */
function prefetchImages(): void {
  const urls = [...new Set(Object.values(appStore.pluginImages).filter((url) => url !== ''))];
  if (urls.length === 0) return;
  afterNextPaint(() => {
    invoke<number>('prefetch_images', { urls })
      .then((downloaded) => console.log('[images] prefetched ' + downloaded + ' new images of ' + urls.length))
      .catch((e) => console.error('[images] prefetch failed:', errorText(e)));
  });
}

export async function startSync(autoScan = false): Promise<void> {
  const ended = sessionEnded(appStore.profile?.id ?? null, signOutCount());
  const mine = ++started;
  appStore.syncing = true;
  try {
    let fetched: CacheData;
    let info: MachineInfo;
    try {
      [info, fetched] = await Promise.all([
        invoke<MachineInfo>('get_current_machine_info'),
        invoke<CacheData>('sync_from_db'),
      ]);
      if (!findThisMachine(fetched, info)) {
        await invoke('register_current_machine');
        fetched = await invoke<CacheData>('sync_from_db');
      }
    } catch (e) {
      console.error('[sync] failed:', errorText(e));
      if (!ended()) notify('Sync error: ' + errorText(e));
      return;
    }
    if (ended()) return;
    console.log('[sync] received', fetched.machines.length, 'machines from DB');
    adoptLibrary(fetched);
    prefetchImages();
    const thisMachine = findThisMachine(fetched, info);
    appStore.currentMachineId = thisMachine?.id ?? null;
    appStore.selectedMachineId = thisMachine ? thisMachine.id : keepOrFirstMachine(fetched, appStore.selectedMachineId);
    if (autoScan && thisMachine && thisMachine.plugins.length === 0) void startScan(false);
  } finally {
    if (mine === started) appStore.syncing = false;
    if (!ended()) appStore.loading = false;
  }
}
