// Scanning this computer's plug-ins, with its progress and its summary.
import { invoke, listen } from '../bridge';
import type { CacheData, ScanOutput, ScanProgress, ScanSummary } from '../records';
import { appStore } from '../store';
import { adoptLibrary, keepOrFirstMachine } from './library';
import { errorText, notify } from './notify';

/** The summary of a finished scan for the scanned machine of the new library, if it is there. */
export function scanSummary(output: ScanOutput, cache: CacheData): ScanSummary | null {
  const machine = cache.machines.find((m) => m.id === output.scanned_machine_id);
  if (!machine) return null;
  return {
    totalScanned: output.total_scanned,
    added: output.added,
    errors: output.errors,
    totalInDb: machine.plugins.length,
    instrumentsInDb: machine.plugins.filter((p) => p.plugin_type === 'instrument').length,
    fxInDb: machine.plugins.filter((p) => p.plugin_type === 'fx').length,
    machineName: machine.name + ' / ' + machine.model,
    skippedItems: (output.skipped_items ?? []).map(({ name, reason }) => ({ name, reason })),
    fromCache: output.from_cache ?? 0,
    extracted: output.extracted ?? 0,
  };
}

export async function startScan(force = false): Promise<void> {
  appStore.scanning = true;
  appStore.scanProgress = null;
  appStore.scanComplete = null;
  let unlisten: (() => void) | undefined;
  try {
    unlisten = await listen<ScanProgress>('scan_progress', (progress) => {
      appStore.scanProgress = progress;
    });
    const output = await invoke<ScanOutput>('scan_plugins', { force });
    if (output.cancelled) return;
    adoptLibrary(output.cache);
    if (output.hidden_removed > 0) {
      invoke<string[]>('hidden_list')
        .then((ids) => {
          appStore.hiddenBundleIds = ids;
        })
        .catch(() => {});
    }
    appStore.selectedMachineId = keepOrFirstMachine(output.cache, appStore.selectedMachineId);
    const summary = scanSummary(output, output.cache);
    if (summary) {
      appStore.scanComplete = summary;
      appStore.selectedMachineId = output.scanned_machine_id;
    }
  } catch (e) {
    notify('Scan error: ' + errorText(e));
  } finally {
    unlisten?.();
    appStore.scanning = false;
  }
}

export function cancelScan(): void {
  invoke('cancel_scan').catch(() => {});
}
