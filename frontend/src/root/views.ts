// Switching between the views from the header, and saving the two view choices that survive a
// restart (the layout and the favourites filter) into the local settings.
import type { ViewMode } from '../records';
import { appStore } from '../store';
import { updateSettings } from './settingsFile';
import { errorText } from './notify';

/** Load-then-save of the local settings with the given view choices; other fields stay. */
export async function saveViewSettings(change: { viewMode?: ViewMode; startInFavorites?: boolean }): Promise<void> {
  try {
    await updateSettings({
      viewMode: change.viewMode ?? appStore.viewMode,
      startInFavorites: change.startInFavorites ?? appStore.favoritesMode,
    });
  } catch (e) {
    console.error('[settings] view settings not saved:', errorText(e));
  }
}

type ViewFlag = 'settingsMode' | 'adminMode' | 'chainsMode' | 'hiddenMode' | 'managerMode';
const VIEW_FLAGS: ViewFlag[] = ['settingsMode', 'adminMode', 'chainsMode', 'hiddenMode', 'managerMode'];

export type View = 'settings' | 'admin' | 'chains' | 'hidden' | 'manager' | 'library';

/** The view shown: the first flag set of settings, admin, chains, hidden, manager; else the library. */
export function currentView(s: Record<ViewFlag, boolean>): View {
  const flag = VIEW_FLAGS.find((f) => s[f]);
  return flag ? (flag.replace('Mode', '') as View) : 'library';
}

function clearOtherViews(keep: ViewFlag | null): void {
  for (const f of VIEW_FLAGS) if (f !== keep) appStore[f] = false;
  appStore.favoritesMode = false;
  appStore.selectedPlugin = null;
}

export function goHome(): void {
  clearOtherViews(null);
}

export function setViewMode(viewMode: ViewMode): void {
  appStore.viewMode = viewMode;
  void saveViewSettings({ viewMode });
}

export function toggleFavorites(): void {
  const on = !appStore.favoritesMode;
  for (const f of VIEW_FLAGS) appStore[f] = false;
  appStore.favoritesMode = on;
  appStore.selectedCategory = null;
  appStore.search = '';
  void saveViewSettings({ startInFavorites: on });
}

/** Flips one view; opening it closes the others, and some views also reset the library filter. */
function toggleView(flag: ViewFlag, resetFilter: boolean): void {
  const on = !appStore[flag];
  appStore[flag] = on;
  if (!on) return;
  clearOtherViews(flag);
  if (resetFilter) {
    appStore.selectedCategory = null;
    appStore.search = '';
  }
}

export const toggleAdmin = () => toggleView('adminMode', true);
export const toggleChains = () => toggleView('chainsMode', true);
export const toggleManager = () => toggleView('managerMode', true);
export const toggleHidden = () => toggleView('hiddenMode', false);
export const toggleSettings = () => toggleView('settingsMode', false);
