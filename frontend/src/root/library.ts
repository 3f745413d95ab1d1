// Replacing the library shown, and the maps derived from it.
import type { CacheData, MachineInfo, MachineWithPlugins } from '../records';
import { appStore, setByName, setCache } from '../store';

export interface DerivedMaps {
  favoriteNames: string[];
  pluginImages: Record<string, string>;
  pluginDescriptions: Record<string, string>;
}

/** Favourite effects by name, and image and description by name (a later plug-in wins). */
export function deriveMaps(cache: CacheData): DerivedMaps {
  const favorites = new Set<string>();
  const pluginImages: Record<string, string> = {};
  const pluginDescriptions: Record<string, string> = {};
  for (const machine of cache.machines) {
    for (const plugin of machine.plugins) {
      if (plugin.is_favorite && plugin.plugin_type === 'fx') favorites.add(plugin.name);
      if (plugin.image_url) pluginImages[plugin.name] = plugin.image_url;
      if (plugin.description) pluginDescriptions[plugin.name] = plugin.description;
    }
  }
  return { favoriteNames: [...favorites], pluginImages, pluginDescriptions };
}

/** Shows this library and rebuilds the maps derived from it. */
export function adoptLibrary(cache: CacheData): void {
  const { favoriteNames, pluginImages, pluginDescriptions } = deriveMaps(cache);
  setCache(cache);
  appStore.favoriteNames = favoriteNames;
  setByName('pluginImages', pluginImages);
  setByName('pluginDescriptions', pluginDescriptions);
}

/** This computer in a library: the machine with both its name and its model. */
export function findThisMachine(cache: CacheData | null, [name, model]: MachineInfo): MachineWithPlugins | undefined {
  return cache?.machines.find((m) => m.name === name && m.model === model);
}

/** The selected machine kept while the library still has it, else the library's first one. */
export function keepOrFirstMachine(cache: CacheData, selected: number | null): number | null {
  if (selected !== null && cache.machines.some((m) => m.id === selected)) return selected;
  return cache.machines[0]?.id ?? null;
}
