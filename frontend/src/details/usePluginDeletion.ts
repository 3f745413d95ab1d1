// Removing a plug-in of this computer: the confirmation, the command and its error.
import { useState } from 'react';
import { invoke } from '../bridge';
import type { DeletePluginOutput, PluginView } from '../records';
import { errorText } from '../root/notify';

/** The error shown for a failed deletion; a refusal before any file moved says only that. */
export function deletionErrorText(error: unknown): string {
  const text = errorText(error);
  if (text === 'Not authenticated') return text;
  return `Database removal failed: ${text}. Files are already in the Trash — try Sync.`;
}

/**
 * The confirmation keeps the plug-in it was asked for (its subject) until it closes: the panel
 * may show another one meanwhile, and the removal and its result are still for that one.
 */
export function usePluginDeletion(plugin: PluginView, mayDelete: boolean, onDeleted: (removed: PluginView, out: DeletePluginOutput) => void) {
  const [subject, setSubject] = useState<PluginView | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const ask = () => {
    if (deleting || !mayDelete) return;
    setError(null);
    setSubject(plugin);
  };
  const cancel = () => {
    if (deleting) return;
    setSubject(null);
    setError(null);
  };
  const run = () => {
    if (deleting || !subject) return;
    const removed = subject;
    setDeleting(true);
    setError(null);
    invoke<DeletePluginOutput>('delete_plugin_installation', {
      machineId: removed.machine_id,
      pluginName: removed.name,
      bundleIdentifier: removed.bundle_identifier,
    })
      .then((out) => {
        setSubject(null);
        onDeleted(removed, out);
      })
      .catch((e) => {
        console.error('[delete] failed:', errorText(e));
        setError(deletionErrorText(e));
      })
      .finally(() => setDeleting(false));
  };

  return { subject, deleting, error, ask, cancel, run };
}
