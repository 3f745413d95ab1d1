// The account's clipboard preferences live on the server; each change sends only its own field.
import { invoke } from '../bridge';
import type { ClipboardFormat } from '../records';
import { errorText } from '../root/notify';

export function saveUserSettings(change: { clipboardEnabled: boolean } | { clipboardFormat: ClipboardFormat }) {
  const args = {
    clipboardEnabled: 'clipboardEnabled' in change ? change.clipboardEnabled : null,
    clipboardFormat: 'clipboardFormat' in change ? change.clipboardFormat : null,
  };
  // The store keeps the user's choice either way; the server's value returns at the next sign-in.
  return invoke('save_user_settings', args).then(
    () => undefined,
    (e) => console.error('[settings] save failed:', errorText(e)),
  );
}
