// The start-up's reads that need nothing from the page, sent as soon as its first script runs,
// so that the library's answer of megabytes crosses the bridge while React and the components
// are still loading: the library (the back end answers it for the account signed in on this
// computer, or with nothing) and the profile's refresh (nothing without a stored sign-in) go
// beside the stored sign-in, whose answer the page could only read once it has parsed the
// library. Each answer is taken once, by the start-up step that would otherwise ask for it; a
// step that comes later, or for which the answer no longer holds, asks anew.
import { invoke } from '../bridge';

export type EarlyRead = 'load_settings' | 'auth_load' | 'auth_refresh_profile' | 'load_local_cache' | 'get_current_machine_info';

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
  send('auth_load');
  send('auth_refresh_profile');
  send('load_local_cache');
}

/** The answer of the early read of `cmd`, taken, or undefined when there is none (any more). */
export function takeEarly<T>(cmd: EarlyRead): Promise<T> | undefined {
  const early = sent.get(cmd);
  sent.delete(cmd);
  return early as Promise<T> | undefined;
}

/** The answer of the early read of `cmd` when there is one and `usable`, else a new call. */
export function takeOrInvoke<T>(cmd: EarlyRead, usable = true): Promise<T> {
  const early = takeEarly<T>(cmd);
  return early && usable ? early : invoke<T>(cmd);
}
