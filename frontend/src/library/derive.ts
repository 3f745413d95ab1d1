// The lists the library view shows, derived from the store's library and filters.
import type { CacheData, MachineWithPlugins, Plugin } from '../records';
import { searchText } from '../searchText';
import { displayCategories } from './displayCategories';

export interface CategoryItem {
  name: string;
  count?: number;
}

export const INSTRUMENTS = 'Instruments';

export function selectedMachine(cache: CacheData | null, machineId: number | null): MachineWithPlugins | null {
  if (!cache || machineId === null) return null;
  return cache.machines.find((m) => m.id === machineId) ?? null;
}

/** The machine's plug-ins less the hidden ones; in favourites mode only favourite effects. */
export function visiblePlugins(
  machine: MachineWithPlugins | null,
  hidden: ReadonlySet<string>,
  favoritesMode: boolean,
  favorites: ReadonlySet<string>,
): Plugin[] {
  if (!machine) return [];
  return machine.plugins.filter((p) => {
    if (p.bundle_identifier && hidden.has(p.bundle_identifier)) return false;
    if (favoritesMode) return p.plugin_type === 'fx' && favorites.has(p.name);
    return true;
  });
}

/** "All", then "Instruments" when there are any (never in favourites mode), then by count. */
export function categoryList(
  visible: readonly Plugin[],
  instrumentBundles: ReadonlySet<string>,
  favoritesMode: boolean,
): CategoryItem[] {
  const counts = new Map<string, number>();
  let instruments = 0;
  for (const p of visible) {
    if (p.plugin_type === 'instrument') instruments++;
    for (const c of displayCategories(p, instrumentBundles)) counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  const categories = [...counts]
    .sort(([a, ca], [b, cb]) => cb - ca || a.localeCompare(b))
    .map(([name, count]) => ({ name, count }));
  const head: CategoryItem[] = [{ name: 'All' }];
  if (!favoritesMode && instruments > 0) head.push({ name: INSTRUMENTS, count: instruments });
  return [...head, ...categories];
}

/** The visible plug-ins of the chosen category, in library order. */
export function inCategory(visible: readonly Plugin[], instrumentBundles: ReadonlySet<string>, category: string | null): readonly Plugin[] {
  if (category === null) return visible;
  if (category === INSTRUMENTS) return visible.filter((p) => p.plugin_type === 'instrument');
  return visible.filter((p) => p.plugin_type === 'fx' && displayCategories(p, instrumentBundles).includes(category));
}

/**
 * A plug-in's name and vendor as a search compares them (`searchText`), made once so that a
 * typed character only compares, and
 * the number of its counting key (bundle identifier, else its name) among the machine's.
 */
export interface SearchKey {
  name: string;
  vendor: string;
  group: number;
}

/** The search keys of a machine's plug-ins, made once when the library arrives. */
export interface SearchKeys {
  byPlugin: Map<Plugin, SearchKey>;
  /** The counting keys, numbered in order of first appearance. */
  groups: Map<string, number>;
}

/** The two records one bundle gives (instrument and effect) share this key. */
function countingKey(p: Plugin): string {
  return p.bundle_identifier ?? `name:${p.name}`;
}

function keyOf(p: Plugin, groups: Map<string, number>): SearchKey {
  return { name: searchText(p.name), vendor: searchText(p.vendor ?? ''), group: groups.get(countingKey(p)) ?? -1 };
}

export function searchKeys(plugins: readonly Plugin[]): SearchKeys {
  const groups = new Map<string, number>();
  for (const p of plugins) {
    const key = countingKey(p);
    if (!groups.has(key)) groups.set(key, groups.size);
  }
  const byPlugin = new Map<Plugin, SearchKey>();
  for (const p of plugins) byPlugin.set(p, keyOf(p, groups));
  return { byPlugin, groups };
}

/**
 * The plug-ins whose name or vendor contains the search (not trimmed), both lower-cased and
 * without format characters.
 */
export function matchingSearch(listed: readonly Plugin[], keys: SearchKeys, search: string): readonly Plugin[] {
  if (search === '') return listed;
  const needle = searchText(search);
  if (needle === '') return listed;
  return listed.filter((p) => {
    const key = keys.byPlugin.get(p) ?? keyOf(p, keys.groups);
    return key.name.includes(needle) || key.vendor.includes(needle);
  });
}

/** Distinct plug-ins: the two records one bundle gives (instrument and effect) count once. */
export function resultCount(listed: readonly Plugin[], keys: SearchKeys): number {
  const seen = new Uint8Array(keys.groups.size);
  let count = 0;
  let strangers: Set<string> | null = null;
  for (const p of listed) {
    const group = keys.byPlugin.get(p)?.group ?? keys.groups.get(countingKey(p)) ?? -1;
    if (group < 0) (strangers ??= new Set()).add(countingKey(p));
    else if (!seen[group]) {
      seen[group] = 1;
      count++;
    }
  }
  return count + (strangers?.size ?? 0);
}

export function pluginCountText(n: number): string {
  return `${n} ${n === 1 ? 'plugin' : 'plugins'}`;
}
