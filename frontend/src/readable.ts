// Texts that come from outside the page (the back end's error strings, the service's and the
// peers' texts) are shown in alerts, dialogs and error lines at most this long: a text of
// megabytes would hold the window for a long while to lay out and say nothing more.

export const READABLE_LENGTH = 4000;

/** `text` when it is at most `limit` characters long, else its beginning cut with "…". */
export function readable(text: string, limit = READABLE_LENGTH): string {
  if (text.length <= limit) return text;
  let end = limit - 1;
  // Never split a character written as two UTF-16 units.
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end) + '…';
}
