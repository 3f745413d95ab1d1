// How the page's root tells the user that an action failed: one blocking alert.
import { readable } from '../readable';

/**
 * The text of a rejection as the page shows it: the back end rejects with its error string,
 * shown unchanged up to a readable length.
 */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return readable(e);
  if (e instanceof Error) return readable(e.message);
  return readable(String(e));
}

export function notify(text: string): void {
  window.alert(readable(text));
}
