// The debounced write-back of the library cache: one timer for the whole page.
import { invoke } from '../bridge';
import { appStore } from '../store';
import { errorText } from './notify';

const PERSIST_DELAY_MS = 500;
let timer: ReturnType<typeof setTimeout> | undefined;

/** Writes the library 500 ms after the last call, as it stands when the timer fires. */
export function schedulePersistCache(): void {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    if (!appStore.cache) return;
    invoke('persist_cache', { data: appStore.cache }).catch((e) => console.error('[cache] persist failed:', errorText(e)));
  }, PERSIST_DELAY_MS);
}

/** Drops a pending write (the page is going away). */
export function cancelPersistCache(): void {
  clearTimeout(timer);
  timer = undefined;
}
