// The comparison table's rows: for one plug-in type, every plug-in that some machine lacks or
// that the machines hold in differing versions.
import { searchText } from '../searchText';

export type PluginType = 'fx' | 'instrument';
export type RowStatus = 'missing' | 'version';
export type StatusFilter = 'all' | RowStatus;

/** What the comparison reads of a library plug-in. */
export interface ComparedPlugin {
  name: string;
  version: string | null;
  plugin_type: string;
  bundle_identifier: string | null;
}

/** What the comparison reads of a library machine. */
export interface ComparedMachine {
  id: number;
  name: string;
  plugins: readonly ComparedPlugin[];
}

export interface CompareRow {
  name: string;
  bundleIdentifier: string | null;
  /** Machine id to the version recorded there (null when none); one entry per holder, in machine order. */
  versions: Map<number, string | null>;
  status: RowStatus;
}

/** The library's machines with this computer first and the others by name. */
export function orderMachines<M extends { id: number; name: string }>(
  machines: readonly M[],
  currentMachineId: number | null,
): M[] {
  const current = machines.filter((m) => m.id === currentMachineId);
  const others = machines.filter((m) => m.id !== currentMachineId).sort((a, b) => a.name.localeCompare(b.name));
  return [...current, ...others];
}

/** True when the recorded versions are not all the same text (a missing version counts as ""). */
export function versionsDiffer(versions: Map<number, string | null>): boolean {
  let first: string | undefined;
  for (const v of versions.values()) {
    if (first === undefined) first = v ?? '';
    else if ((v ?? '') !== first) return true;
  }
  return false;
}

/** `machines` in machine order (see `orderMachines`). */
export function buildCompareRows(
  machines: readonly ComparedMachine[],
  type: PluginType,
  hiddenBundleIds: ReadonlySet<string>,
): CompareRow[] {
  if (machines.length < 2) return [];

  // A row per bundle identifier, or per name for plug-ins without one, in the order first met.
  const byBundle = new Map<string, CompareRow>();
  const byName = new Map<string, CompareRow>();
  const found: CompareRow[] = [];
  for (const machine of machines) {
    for (const plugin of machine.plugins) {
      if (plugin.plugin_type !== type) continue;
      const bundleId = plugin.bundle_identifier;
      if (bundleId != null && hiddenBundleIds.has(bundleId)) continue;
      const rowsOfKey = bundleId != null ? byBundle : byName;
      const key = bundleId ?? plugin.name;
      let row = rowsOfKey.get(key);
      if (!row) {
        row = { name: plugin.name, bundleIdentifier: bundleId ?? null, versions: new Map(), status: 'missing' };
        rowsOfKey.set(key, row);
        found.push(row);
      }
      row.versions.set(machine.id, plugin.version ?? null);
    }
  }

  const rows: CompareRow[] = [];
  for (const row of found) {
    // One entry per machine that holds it, so as many entries as machines means all of them.
    if (row.versions.size === machines.length) {
      if (!versionsDiffer(row.versions)) continue;
      row.status = 'version';
    }
    rows.push(row);
  }
  return rows.sort((a, b) => a.name.localeCompare(b.name));
}

export interface RowCounts {
  all: number;
  missing: number;
  version: number;
}

export function countRows(rows: readonly CompareRow[]): RowCounts {
  return {
    all: rows.length,
    missing: rows.filter((r) => r.status === 'missing').length,
    version: rows.filter((r) => r.status === 'version').length,
  };
}

export function visibleRows(rows: readonly CompareRow[], filter: StatusFilter, search: string): CompareRow[] {
  const needle = searchText(search).trim();
  return rows.filter(
    (r) => (filter === 'all' || r.status === filter) && (needle === '' || searchText(r.name).includes(needle)),
  );
}
