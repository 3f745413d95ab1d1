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

export function usePluginDeletion(plugin: PluginView, mayDelete: boolean, onDeleted: (out: DeletePluginOutput) => void) {
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const ask = () => {
    setError(null);
    setConfirmOpen(true);
  };
  const cancel = () => {
    setConfirmOpen(false);
    setError(null);
  };
  const run = () => {
    if (!mayDelete || deleting) return;
    setDeleting(true);
    setError(null);
    invoke<DeletePluginOutput>('delete_plugin_installation', {
      machineId: plugin.machine_id,
      pluginName: plugin.name,
      bundleIdentifier: plugin.bundle_identifier,
    })
      .then((out) => {
        setConfirmOpen(false);
        onDeleted(out);
      })
      .catch((e) => {
        console.error('[delete] failed:', errorText(e));
        setError(deletionErrorText(e));
      })
      .finally(() => setDeleting(false));
  };

  return { confirmOpen, deleting, error, ask, cancel, run };
}
