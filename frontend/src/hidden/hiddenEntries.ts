import type { Snapshot } from 'valtio';
import type { CacheData, PluginView } from '../records';
import { searchText } from '../searchText';

const byName = new Intl.Collator(undefined, { sensitivity: 'base' });

/**
 * One entry per hidden bundle identifier that the library carries: this computer's record when
 * it has one, else the first met in library order; sorted by name ignoring case and accents.
 */
export function hiddenEntries(
  cache: Snapshot<CacheData> | null,
  hiddenIds: readonly string[],
  currentMachineId: number | null,
): PluginView[] {
  if (!cache) return [];
  const hidden = new Set(hiddenIds);
  const machines = [
    ...cache.machines.filter((m) => m.id === currentMachineId),
    ...cache.machines.filter((m) => m.id !== currentMachineId),
  ];
  const taken = new Set<string>();
  const entries: PluginView[] = [];
  for (const m of machines) {
    for (const p of m.plugins) {
      const id = p.bundle_identifier;
      if (id && hidden.has(id) && !taken.has(id)) {
        taken.add(id);
        entries.push(p);
      }
    }
  }
  return entries.sort((a, b) => byName.compare(a.name, b.name));
}

/** The entries whose name and vendor contain the search text, trimmed, in any case. */
export function searchHidden(entries: readonly PluginView[], search: string): PluginView[] {
  const needle = searchText(search).trim();
  if (needle === '') return [...entries];
  return entries.filter((p) => searchText(`${p.name} ${p.vendor ?? ''}`).includes(needle));
}
