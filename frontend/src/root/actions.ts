// The library's per-plug-in actions: favourites, hiding and restoring, the bulk selection with
// bulk hide and bulk delete, and keeping the library in step with the details panel.
import { useEffect } from 'react';
import { subscribe } from 'valtio';
import { invoke } from '../bridge';
import type { BulkDeleteItem, BulkDeleteResult, DeletePluginOutput, PluginView } from '../records';
import { appStore, plain, setByName, updateMachinePlugins } from '../store';
import { bulkDeleteReport, goneFromComputer } from './bulkReport';
import { errorText, notify } from './notify';
import { schedulePersistCache } from './persist';
import { rootUi } from './ui';
import { readable } from '../readable';

/** Plug-ins that Waves' own installer manages: never selected in bulk, never removed from disk. */
export function isWavesPlugin(p: PluginView): boolean {
  return p.formats.includes('Waves') || p.vendor === 'Waves Audio' || (p.bundle_identifier ?? '').startsWith('com.WavesAudio.');
}

export function canBulkSelect(p: PluginView): boolean {
  return !!p.bundle_identifier && p.machine_id === appStore.currentMachineId && !isWavesPlugin(p);
}

/** Opens the details panel on a plug-in (a plain copy, never the snapshot itself). */
export function selectPlugin(p: PluginView | null): void {
  appStore.selectedPlugin = p === null ? null : plain(p as never);
}

export function toggleFavorite(p: PluginView): void {
  const add = !appStore.favoriteNames.includes(p.name);
  appStore.favoriteNames = add ? [...appStore.favoriteNames, p.name] : appStore.favoriteNames.filter((n) => n !== p.name);
  invoke('toggle_favorite_plugin', { name: p.name, add }).catch((e) => console.error('[favorites] toggle failed:', errorText(e)));
}

export function hidePlugin(p: PluginView): void {
  const id = p.bundle_identifier;
  if (!id || appStore.hiddenBundleIds.includes(id)) return;
  appStore.hiddenBundleIds = [...appStore.hiddenBundleIds, id];
  if (appStore.selectedPlugin?.bundle_identifier === id) appStore.selectedPlugin = null;
  invoke('hidden_add', { bundleIdentifier: id }).catch((e) => {
    console.error('[hidden] add failed, rolling back:', errorText(e));
    appStore.hiddenBundleIds = appStore.hiddenBundleIds.filter((h) => h !== id);
  });
}

/** Restores a hidden plug-in at once; a refusal is logged after `failureLog` and put back. */
export function unhidePlugin(p: PluginView, failureLog = '[hidden] remove failed, rolling back:'): void {
  const id = p.bundle_identifier;
  if (!id || !appStore.hiddenBundleIds.includes(id)) return;
  appStore.hiddenBundleIds = appStore.hiddenBundleIds.filter((h) => h !== id);
  invoke('hidden_remove', { bundleIdentifier: id }).catch((e) => {
    console.error(failureLog, errorText(e));
    appStore.hiddenBundleIds = [...appStore.hiddenBundleIds, id];
  });
}

export function toggleSelect(p: PluginView): void {
  const id = p.bundle_identifier;
  if (!id) return;
  const selected = appStore.selectedBundleIds;
  appStore.selectedBundleIds = selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

export function clearSelection(): void {
  // An empty selection stays as it is, so that the lists showing it need not draw again.
  if (appStore.selectedBundleIds.length > 0) appStore.selectedBundleIds = [];
}

// What the selection belongs to: a change of any of these empties it.
const SELECTION_SCOPE = [
  'selectedCategory',
  'selectedMachineId',
  'favoritesMode',
  'search',
  'hiddenMode',
  'chainsMode',
  'settingsMode',
  'adminMode',
  'managerMode',
] as const;

const selectionScope = (): unknown[] => SELECTION_SCOPE.map((key) => appStore[key]);

/**
 * Empties the selection at mount and whenever the library's filter or the view changes. It
 * follows the store itself rather than a snapshot, so that the component using it is not drawn
 * again on every typed search character.
 */
export function useSelectionReset(): void {
  useEffect(() => {
    clearSelection();
    let scope = selectionScope();
    return subscribe(appStore, () => {
      const now = selectionScope();
      if (now.every((value, i) => value === scope[i])) return;
      scope = now;
      clearSelection();
    });
  }, []);
}

function refetchHidden(): void {
  invoke<string[]>('hidden_list')
    .then((ids) => {
      appStore.hiddenBundleIds = ids;
    })
    .catch(() => {});
}

export async function bulkHide(): Promise<void> {
  const ids = [...appStore.selectedBundleIds];
  if (ids.length === 0 || rootUi.bulkBusy) return;
  rootUi.bulkBusy = true;
  appStore.hiddenBundleIds = [...appStore.hiddenBundleIds, ...ids.filter((id) => !appStore.hiddenBundleIds.includes(id))];
  appStore.selectedBundleIds = [];
  try {
    await invoke('hidden_add_bulk', { bundleIdentifiers: ids });
  } catch (e) {
    console.error('[bulk-hide] failed, refetching hidden_list:', errorText(e));
    refetchHidden();
  } finally {
    rootUi.bulkBusy = false;
  }
}

export function requestBulkDelete(): void {
  if (appStore.selectedBundleIds.length === 0 || rootUi.bulkBusy) return;
  rootUi.bulkCount = appStore.selectedBundleIds.length;
  rootUi.bulkConfirmOpen = true;
}

export function cancelBulkDelete(): void {
  rootUi.bulkConfirmOpen = false;
}

export function bulkDeleteTitle(n: number): string {
  return 'Delete ' + n + ' ' + (n === 1 ? 'plugin' : 'plugins') + '?';
}

export const BULK_DELETE_MESSAGE =
  'Files for the selected plugins will be moved to the Trash (recoverable), and their installations will be removed from this machine. The global catalog is not affected. This cannot be undone once started.';

export async function bulkDelete(): Promise<void> {
  rootUi.bulkConfirmOpen = false;
  const ids = [...appStore.selectedBundleIds];
  const machineId = appStore.currentMachineId;
  if (ids.length === 0 || machineId === null) return;
  const plugins = appStore.cache?.machines.find((m) => m.id === machineId)?.plugins ?? [];
  const items: BulkDeleteItem[] = [];
  for (const id of ids) {
    const plugin = plugins.find((p) => p.bundle_identifier === id);
    if (plugin) items.push({ bundle_identifier: id, plugin_name: plugin.name });
  }
  rootUi.bulkBusy = true;
  rootUi.bulkProgressOpen = true;
  try {
    const result = await invoke<BulkDeleteResult>('delete_plugins_bulk', { machineId, items });
    const held = appStore.cache?.machines.some((m) => m.id === machineId) ?? false;
    // A plug-in whose files went to the Trash leaves the library even when the service kept
    // its record: the library shows what is on this computer.
    const gone = goneFromComputer(result);
    if (held && gone.size > 0) {
      updateMachinePlugins(
        (m) => m.id === machineId,
        (list) => list.filter((p) => !(p.bundle_identifier && gone.has(p.bundle_identifier))),
      );
      schedulePersistCache();
    }
    if (result.hidden_removed_count > 0) refetchHidden();
    appStore.selectedBundleIds = [];
    const report = bulkDeleteReport(result);
    if (report !== null) {
      console.error('[bulk-delete] some failed:', readable(JSON.stringify(result.failed)));
      notify(report);
    }
  } catch (e) {
    console.error('[bulk-delete] failed:', errorText(e));
    notify('Delete error: ' + errorText(e));
  } finally {
    rootUi.bulkProgressOpen = false;
    rootUi.bulkBusy = false;
  }
}

/** Gives every plug-in of the selected plug-in's name the panel's new image or description. */
function setForSelectedName(map: 'pluginImages' | 'pluginDescriptions', field: 'image_url' | 'description', value: string): void {
  const name = appStore.selectedPlugin?.name;
  if (name === undefined) return;
  setByName(map, { ...appStore[map], [name]: value });
  if (!appStore.cache) return;
  updateMachinePlugins(
    (m) => m.plugins.some((p) => p.name === name),
    (list) => list.map((p) => (p.name === name ? { ...p, [field]: value } : p)),
  );
  schedulePersistCache();
}

export const onImageSet = (url: string) => setForSelectedName('pluginImages', 'image_url', url);
export const onDescriptionSet = (text: string) => setForSelectedName('pluginDescriptions', 'description', text);

/**
 * The details panel removed a plug-in from its machine: the one its confirmation was for,
 * whatever the panel shows by the time the removal has ended. The machine's records of that
 * bundle go (an instrument and an effect of one bundle both); another plug-in of the same name
 * stays. The panel closes when it still shows the removed plug-in.
 */
export function onDeleted(removed: PluginView, result: DeletePluginOutput): void {
  const { name, bundle_identifier: bundleId, machine_id: machineId } = removed;
  updateMachinePlugins(
    (m) => m.id === machineId,
    (list) => list.filter((p) => (bundleId ? p.bundle_identifier !== bundleId : p.name !== name)),
  );
  if (result.favorite_removed) appStore.favoriteNames = appStore.favoriteNames.filter((n) => n !== name);
  if (result.hidden_removed && bundleId) appStore.hiddenBundleIds = appStore.hiddenBundleIds.filter((h) => h !== bundleId);
  const stillHeld = appStore.cache?.machines.some((m) => m.plugins.some((p) => p.name === name)) ?? false;
  if (!stillHeld) {
    for (const map of ['pluginImages', 'pluginDescriptions'] as const) {
      const kept = { ...appStore[map] };
      delete kept[name];
      setByName(map, kept);
    }
  }
  const shown = appStore.selectedPlugin;
  if (shown && shown.machine_id === machineId && shown.name === name && shown.bundle_identifier === bundleId) appStore.selectedPlugin = null;
  schedulePersistCache();
}

export function closePanel(): void {
  appStore.selectedPlugin = null;
}
