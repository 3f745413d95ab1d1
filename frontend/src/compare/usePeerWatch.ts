// While the comparison is open: one reachability check of this computer, and the list of online
// peers asked for at once and then every 30 s.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import type { OnlineMachine } from '../records';
import { appStore, plain } from '../store';

export const PRESENCE_POLL_MS = 30_000;

export interface InboundCheck {
  reachable: boolean;
  lan_ip: string | null;
  reason: string | null;
}

/** The answer of the reachability check, null until it arrives (or when it fails). */
export function usePeerWatch(): InboundCheck | null {
  const [reach, setReach] = useState<InboundCheck | null>(null);
  useEffect(() => {
    let open = true;
    invoke<InboundCheck>('check_inbound_reachable')
      .then((check) => open && setReach(check))
      .catch(() => {});
    const poll = () =>
      invoke<OnlineMachine[]>('presence_list')
        .then((list) => {
          if (open) appStore.onlineMachines = plain(list);
        })
        .catch(() => {});
    void poll();
    const timer = setInterval(poll, PRESENCE_POLL_MS);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, []);
  return reach;
}
