// The local settings file is written only by load-then-save: the stored record is loaded, the
// caller's fields replaced and the whole record saved, so no caller erases another's fields.
import { invoke } from '../bridge';
import type { Settings } from '../records';

/** Rejects (and saves nothing) when the stored settings cannot be loaded. */
export async function updateSettings(change: Partial<Settings>): Promise<void> {
  const stored = await invoke<Settings>('load_settings');
  await invoke('save_settings', { settings: { ...stored, ...change } });
}
