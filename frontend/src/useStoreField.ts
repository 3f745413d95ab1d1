import { useSyncExternalStore } from 'react';
import { snapshot, subscribe } from 'valtio';
import { appStore, type AppStore } from './store';

/**
 * One store field as an untracked snapshot, whose identity changes exactly when the field or
 * anything inside it changes (the library, held outside the tracking, changes only by being
 * replaced). Meant for large values that are walked whole: a tracked snapshot would record
 * every record read. Updates are applied in sync, so an input bound to a field keeps its caret.
 */
export function useStoreField<K extends keyof AppStore>(key: K): Readonly<AppStore[K]> {
  return useSyncExternalStore(
    (onChange) => subscribe(appStore, onChange, true),
    () => snapshot(appStore)[key] as Readonly<AppStore[K]>,
  );
}
