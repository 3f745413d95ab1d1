// The start-up's reads that need nothing from the page, sent as soon as its first script runs,
// so that the library's answer of megabytes crosses the bridge while React and the components
// are still loading. Each answer is taken once, by the start-up step that would otherwise ask
// for it; a step that comes later, or for which the answer no longer holds, asks anew.
import { invoke } from '../bridge';

const EARLY_READS = ['load_settings', 'auth_load', 'load_local_cache', 'get_current_machine_info'] as const;
export type EarlyRead = (typeof EARLY_READS)[number];

const sent = new Map<EarlyRead, Promise<unknown>>();

export function startEarlyReads(): void {
  for (const cmd of EARLY_READS) {
    const answer = invoke(cmd);
    // A rejection reaches the step that takes the answer; one never taken is no error.
    answer.catch(() => {});
    sent.set(cmd, answer);
  }
}

/** The answer of the early read of `cmd` when there is one and `usable`, else a new call. */
export function takeOrInvoke<T>(cmd: EarlyRead, usable = true): Promise<T> {
  const early = sent.get(cmd);
  sent.delete(cmd);
  return early && usable ? (early as Promise<T>) : invoke<T>(cmd);
}
