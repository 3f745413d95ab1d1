// The plug-ins the chain picker offers: the FX plug-ins of every machine with a bundle
// identifier that is not hidden, each bundle once, by name.
import type { Snapshot } from 'valtio';
import type { CacheData } from '../records';
import { searchText } from '../searchText';

export interface Candidate {
  bundleIdentifier: string;
  name: string;
  vendor: string | null;
  categories: string[];
  imageUrl: string | null;
}

export function pickerCandidates(cache: Snapshot<CacheData> | null, hiddenBundleIds: readonly string[]): Candidate[] {
  if (!cache) return [];
  const hidden = new Set(hiddenBundleIds);
  const seen = new Set<string>();
  const out: Candidate[] = [];
  for (const machine of cache.machines) {
    for (const p of machine.plugins) {
      const id = p.bundle_identifier;
      if (p.plugin_type !== 'fx' || !id || hidden.has(id) || seen.has(id)) continue;
      seen.add(id);
      out.push({ bundleIdentifier: id, name: p.name, vendor: p.vendor, categories: p.categories ? [...p.categories] : [], imageUrl: p.image_url });
    }
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

/** Every category of the candidates once, by character codes. */
export function candidateCategories(candidates: Candidate[]): string[] {
  return [...new Set(candidates.flatMap((c) => c.categories))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function passesFilter(c: Candidate, category: string | null, search: string): boolean {
  if (category !== null && !c.categories.includes(category)) return false;
  const q = searchText(search).trim();
  return q === '' || searchText(`${c.name} ${c.vendor ?? ''}`).includes(q);
}
