// How the page's root tells the user that an action failed: one blocking alert.

/** The text of a rejection: the back end rejects with its error string, unchanged. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function notify(text: string): void {
  window.alert(text);
}
