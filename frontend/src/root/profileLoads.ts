// The loads bound to the signed-in account. They run at mount and whenever the profile's id
// changes; an answer that arrives after the id changed belongs to another account and is dropped.
import { useEffect } from 'react';
import { invoke, listen } from '../bridge';
import type { CacheData, MachineInfo, OnlineMachine, UserSettings } from '../records';
import { appStore } from '../store';
import { takeOrInvoke } from './early';
import { adoptLibrary, findThisMachine } from './library';
import { storedAccountId } from './startup';
import { startSync } from './sync';
import { errorText } from './notify';

type ProfileId = string | null;

const stillSignedIn = (id: ProfileId) => (appStore.profile?.id ?? null) === id;

/** Runs `apply` with the answer of `cmd` unless the account changed meanwhile; a rejection is ignored. */
function loadFor<T>(id: ProfileId, cmd: string, apply: (value: T) => void): void {
  invoke<T>(cmd)
    .then((value) => {
      if (stillSignedIn(id)) apply(value);
    })
    .catch(() => {});
}

export function loadAccountLists(id: ProfileId): void {
  if (id === null) {
    appStore.pluginNotes = {};
    appStore.hiddenBundleIds = [];
    appStore.onlineMachines = [];
    return;
  }
  loadFor<UserSettings>(id, 'get_user_settings', (s) => {
    appStore.clipboardEnabled = s.clipboardEnabled;
    appStore.clipboardFormat = s.clipboardFormat;
  });
  loadFor<Record<string, string>>(id, 'user_notes_list', (notes) => {
    appStore.pluginNotes = notes;
  });
  loadFor<string[]>(id, 'hidden_list', (ids) => {
    appStore.hiddenBundleIds = ids;
  });
  loadFor<OnlineMachine[]>(id, 'presence_list', (machines) => {
    appStore.onlineMachines = machines;
  });
}

/** Keeps `onlineMachines` in step with the presence events; returns the release function. */
export function followPresence(): () => void {
  let released = false;
  const handles: (() => void)[] = [];
  const subscribe = (event: string, handler: (m: OnlineMachine) => void) =>
    listen<OnlineMachine>(event, handler)
      .then((un) => {
        if (released) un();
        else handles.push(un);
      })
      .catch(() => {});
  void subscribe('presence_online', (m) => {
    appStore.onlineMachines = [...appStore.onlineMachines.filter((o) => o.machine_id !== m.machine_id), m];
  });
  void subscribe('presence_offline', (m) => {
    appStore.onlineMachines = appStore.onlineMachines.filter((o) => o.machine_id !== m.machine_id);
  });
  return () => {
    released = true;
    for (const un of handles) {
      try {
        un();
      } catch {
        // Nothing to do about a failed unsubscription.
      }
    }
  };
}

/**
 * Shows the cached library at once when it holds this computer, then synchronises. The library
 * read at the page's load was answered for the sign-in stored then, so only the first step,
 * started for that account, takes it; after a sign-in on the sign-in card it is read anew.
 */
export async function loadLibrary(id: string): Promise<void> {
  appStore.loading = true;
  const storedSignIn = id === storedAccountId();
  let local: CacheData | null;
  let info: MachineInfo;
  try {
    [local, info] = await Promise.all([
      takeOrInvoke<CacheData | null>('load_local_cache', storedSignIn),
      takeOrInvoke<MachineInfo>('get_current_machine_info'),
    ]);
  } catch {
    if (stillSignedIn(id)) appStore.loading = false;
    return;
  }
  if (!stillSignedIn(id)) return;
  const thisMachine = local && local.machines.length > 0 ? findThisMachine(local, info) : undefined;
  if (local && thisMachine) {
    adoptLibrary(local);
    appStore.currentMachineId = thisMachine.id;
    appStore.selectedMachineId = thisMachine.id;
    appStore.loading = false;
  }
  await startSync(!thisMachine || thisMachine.plugins.length === 0);
}

export function useProfileBoundLoads(id: ProfileId): void {
  useEffect(() => {
    loadAccountLists(id);
    if (id === null) return;
    void loadLibrary(id);
    return followPresence();
  }, [id]);
}

/** Starts presence for this computer once the account and this machine are both known. */
export function usePresenceStart(id: ProfileId, currentMachineId: number | null): void {
  useEffect(() => {
    if (id === null || currentMachineId === null) return;
    const machine = appStore.cache?.machines.find((m) => m.id === currentMachineId);
    if (!machine) return;
    invoke('presence_start', { machineId: currentMachineId, machineName: machine.name, model: machine.model }).catch((e) =>
      console.error('[presence] start failed:', errorText(e)),
    );
  }, [id, currentMachineId]);
}
