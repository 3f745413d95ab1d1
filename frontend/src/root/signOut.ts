// Signing out: presence and the stored sign-in end, the account's library leaves the screen.
import { invoke } from '../bridge';
import { appStore } from '../store';
import { rootUi } from './ui';

export function signOutMessage(email: string | null | undefined): string {
  const base =
    'Your session will end. Local plugin and image cache will be preserved — everything will reload after signing back in.';
  return email ? base + ' Account: ' + email : base;
}

export function openSignOut(): void {
  rootUi.signOutOpen = true;
}

export function cancelSignOut(): void {
  if (!rootUi.signOutBusy) rootUi.signOutOpen = false;
}

let signOuts = 0;

/** How many sign-outs this page has seen: a session ends with each. */
export function signOutCount(): number {
  return signOuts;
}

export async function signOut(): Promise<void> {
  rootUi.signOutBusy = true;
  signOuts += 1;
  await invoke('presence_stop').catch(() => {});
  await invoke('auth_logout').catch(() => {});
  Object.assign(appStore, {
    profile: null,
    cache: null,
    favoriteNames: [],
    pluginImages: {},
    pluginDescriptions: {},
    pluginNotes: {},
    selectedPlugin: null,
    selectedMachineId: null,
    currentMachineId: null,
    loading: true,
  });
  rootUi.signOutBusy = false;
  rootUi.signOutOpen = false;
}
