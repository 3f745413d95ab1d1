// The page's side of a pull: confirmation pending, active (progress shown), finalizing (the pulled
// plug-in is being registered), then idle, or the error dialog, from which a failed installation
// can be retried. Only one pull is active at a time.
import { proxy, ref } from 'valtio';
import { errorText } from '../root/notify';
import type { CompareRow } from './buildCompareRows';
import type { PullSource } from './findPullSource';

export type PullOutcome =
  | { kind: 'success'; bundle_identifier: string; installed_formats: string[]; install_paths: string[] }
  | { kind: 'recoverable_install_error'; staging_path: string; bundle_identifier: string; message: string };

export interface ActivePull {
  /** A new number for each pull and each retry, so each gets a fresh progress modal. */
  serial: number;
  pluginName: string;
  sourceName: string;
  finalizing: boolean;
}

export interface PullErrorState {
  message: string;
  stagingPath?: string;
  bundleId?: string;
  pluginName?: string;
  sourceName?: string;
}

export interface PendingPull {
  row: CompareRow;
  source: PullSource;
}

export interface PullFlowState {
  pending: PendingPull | null;
  active: ActivePull | null;
  error: PullErrorState | null;
}

export interface PullFlowDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** Replaces the library on screen (only the library; nothing is derived or persisted). */
  setCache: (cache: unknown) => void;
}

export function createPullFlow(deps: PullFlowDeps) {
  const state = proxy<PullFlowState>({ pending: null, active: null, error: null });
  let serial = 0;

  function begin(pluginName: string, sourceName: string) {
    state.active = { serial: ++serial, pluginName, sourceName, finalizing: false };
  }

  async function finishSuccess(outcome: Extract<PullOutcome, { kind: 'success' }>) {
    console.log('[pull] success:', outcome);
    if (state.active) state.active.finalizing = true;
    try {
      const cache = await deps.invoke('register_pulled_plugin', {
        bundleIdentifier: outcome.bundle_identifier,
        installPaths: outcome.install_paths,
        installedFormats: outcome.installed_formats,
      });
      deps.setCache(cache);
      console.log('[pull] registered & cache refreshed');
    } catch (e) {
      console.warn('[pull] register_pulled_plugin failed, falling back to sync_from_db:', errorText(e));
      try {
        deps.setCache(await deps.invoke('sync_from_db'));
      } catch {
        // The plug-in is installed; the library shows it after the next synchronisation.
      }
    }
  }

  async function handleOutcome(outcome: PullOutcome, pluginName: string, sourceName: string) {
    if (outcome.kind === 'success') {
      await finishSuccess(outcome);
      return;
    }
    state.error = {
      message: outcome.message,
      stagingPath: outcome.staging_path,
      bundleId: outcome.bundle_identifier,
      pluginName,
      sourceName,
    };
  }

  async function run(
    cmd: 'pull_plugin' | 'pull_retry_install',
    args: Record<string, unknown>,
    pluginName: string,
    sourceName: string,
    logPrefix: string,
  ) {
    begin(pluginName, sourceName);
    try {
      const outcome = (await deps.invoke(cmd, args)) as PullOutcome;
      await handleOutcome(outcome, pluginName, sourceName);
    } catch (e) {
      console.error(logPrefix, errorText(e));
      state.error = { message: errorText(e), pluginName, sourceName };
    } finally {
      state.active = null;
    }
  }

  return {
    state,
    /** A pull button was clicked: ask first. Ignored while a pull is active. */
    request(row: CompareRow, source: PullSource) {
      if (state.active) return;
      // Kept as it is (not tracked field by field): the row carries a Map of versions.
      state.pending = ref({ row, source });
    },
    cancel() {
      state.pending = null;
    },
    async confirm() {
      const pending = state.pending;
      if (!pending || state.active || pending.row.bundleIdentifier == null) return;
      state.pending = null;
      const { row, source } = pending;
      await run(
        'pull_plugin',
        { targetIp: source.ip, targetPort: source.port, bundleIdentifier: row.bundleIdentifier },
        row.name,
        source.machineName,
        '[pull] failed:',
      );
    },
    closeError() {
      state.error = null;
    },
    /** "Retry install" of the error dialog of a failed installation. */
    async retry() {
      const error = state.error;
      if (!error || error.stagingPath == null || error.bundleId == null || state.active) return;
      state.error = null;
      await run(
        'pull_retry_install',
        { stagingPath: error.stagingPath, bundleIdentifier: error.bundleId },
        error.pluginName ?? 'Plugin',
        error.sourceName ?? '',
        '[pull-retry] failed:',
      );
    },
  };
}

export type PullFlow = ReturnType<typeof createPullFlow>;
