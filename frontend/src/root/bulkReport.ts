// What the alert of a bulk removal that the service partly refused says: what happened to the
// refused plug-ins' records at the service, and to their files on this computer, each in a
// sentence of its own (the window has no console to look in).
import type { BulkDeleteResult } from '../records';
import { readable } from '../readable';

const plugins = (n: number) => `${n} ${n === 1 ? 'plugin' : 'plugins'}`;

/** The items that no longer stay in the library: removed at the service or their files trashed. */
export function goneFromComputer(result: BulkDeleteResult): Set<string> {
  const trashed = new Set(result.trashed);
  return new Set([...result.succeeded, ...result.failed.map((f) => f.bundle_identifier).filter((id) => trashed.has(id))]);
}

/** The alert's text; null when the service removed every record. */
export function bulkDeleteReport(result: BulkDeleteResult): string | null {
  const refused = result.failed;
  if (refused.length === 0) return null;
  const trashed = new Set(result.trashed);
  const moved = refused.filter((f) => trashed.has(f.bundle_identifier)).length;
  const kept = refused.length - moved;
  const its = refused.length === 1 ? 'Its' : 'Their';
  let files: string;
  if (kept === 0) files = `${its} files were moved to the Trash; a scan removes ${refused.length === 1 ? 'it' : 'them'} from the service too.`;
  else if (moved === 0) files = `${its} files were not moved and stay where they were.`;
  else files = `The files of ${plugins(moved)} of them were moved to the Trash; those of ${plugins(kept)} stay where they were.`;
  const lead = result.succeeded.length > 0 ? `Removed ${plugins(result.succeeded.length)}. ` : '';
  const reason = readable(refused[0].error).replace(/[.\s]+$/, '');
  return `${lead}The service kept its records of ${plugins(refused.length)}: ${reason}. ${files}`;
}
