import type { Plugin } from '../records';

/** The bundle identifiers of the machine's instrument plug-ins. */
export function instrumentBundleIds(plugins: readonly Plugin[]): Set<string> {
  const ids = new Set<string>();
  for (const p of plugins) {
    if (p.plugin_type === 'instrument' && p.bundle_identifier) ids.add(p.bundle_identifier);
  }
  return ids;
}

/**
 * The categories a plug-in is listed under on its machine: none for a non-effect; "Other" alone
 * for an effect whose bundle also yields an instrument there; otherwise its own categories
 * without "Instrument" and "Fx", in their stored order.
 */
export function displayCategories(plugin: Plugin, instrumentBundles: ReadonlySet<string>): string[] {
  if (plugin.plugin_type !== 'fx') return [];
  if (plugin.bundle_identifier && instrumentBundles.has(plugin.bundle_identifier)) return ['Other'];
  return (plugin.categories ?? []).filter((c) => c !== 'Instrument' && c !== 'Fx');
}
