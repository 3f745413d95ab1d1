// The start-up's reads that need nothing from the page, sent as soon as its first script runs,
// so that the library's answer of megabytes crosses the bridge while React and the components
// are still loading. The library is asked for once the stored sign-in has answered with an
// account, as the start-up would. Each answer is taken once, by the start-up step that would
// otherwise ask for it; a step that comes later, or for which the answer no longer holds, asks
// anew.
import { invoke } from '../bridge';
import type { AuthState } from '../records';

export type EarlyRead = 'load_settings' | 'auth_load' | 'load_local_cache' | 'get_current_machine_info';

const sent = new Map<EarlyRead, Promise<unknown>>();

function send(cmd: EarlyRead): Promise<unknown> {
  const answer = invoke(cmd);
  // A rejection reaches the step that takes the answer; one never taken is no error.
  answer.catch(() => {});
  sent.set(cmd, answer);
  return answer;
}

export function startEarlyReads(): void {
  send('load_settings');
  send('get_current_machine_info');
  // Registered before any step can take the sign-in, so the library read is in place by then.
  (send('auth_load') as Promise<AuthState | null>)
    .then((stored) => {
      if (stored?.token && stored.profile) send('load_local_cache');
    })
    .catch(() => {});
}

/** The answer of the early read of `cmd` when there is one and `usable`, else a new call. */
export function takeOrInvoke<T>(cmd: EarlyRead, usable = true): Promise<T> {
  const early = sent.get(cmd);
  sent.delete(cmd);
  return early && usable ? (early as Promise<T>) : invoke<T>(cmd);
}
