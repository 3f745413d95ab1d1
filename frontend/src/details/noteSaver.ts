// Saves the private note of a plug-in 600 ms after the last change. Each bundle identifier has
// its own timer, kept here rather than in the panel, so a save still runs after the panel has
// closed or moved to another plug-in, and always for the plug-in the text was typed for.
import { invoke } from '../bridge';
import { appStore } from '../store';

export const NOTE_SAVE_MS = 600;

const timers = new Map<string, ReturnType<typeof setTimeout>>();
const inFlight = new Map<string, number>();

/** Whether an edit of this plug-in's note waits to be saved or is being saved. */
export function noteEditPending(bundleId: string): boolean {
  return timers.has(bundleId) || (inFlight.get(bundleId) ?? 0) > 0;
}

export function scheduleNoteSave(bundleId: string, text: string): void {
  clearTimeout(timers.get(bundleId));
  timers.set(
    bundleId,
    setTimeout(() => {
      timers.delete(bundleId);
      save(bundleId, text);
    }, NOTE_SAVE_MS),
  );
}

function save(bundleId: string, text: string): void {
  const notes = text.trim() === '' ? null : text;
  inFlight.set(bundleId, (inFlight.get(bundleId) ?? 0) + 1);
  invoke('user_note_set', { bundleIdentifier: bundleId, notes })
    .then(() => {
      if (notes === null) delete appStore.pluginNotes[bundleId];
      else appStore.pluginNotes[bundleId] = notes;
    })
    .catch(() => {
      // Not stored: the store keeps the previous note and the editor the typed text.
    })
    .finally(() => {
      const n = (inFlight.get(bundleId) ?? 1) - 1;
      if (n > 0) inFlight.set(bundleId, n);
      else inFlight.delete(bundleId);
    });
}
