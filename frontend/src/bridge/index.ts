// The page's only way to the back end. The transport is chosen once, when the page loads: the
// window's native message handler when the page runs inside the application, otherwise the
// automation bridge that served the page.
import { automationTransport, tokenFromHash } from './automation';
import { nativeHandler, nativeTransport, type NativeWindow } from './native';
import type { Args, EventHandler, Transport, Unlisten } from './transport';

export type { Args, EventHandler, Transport, Unlisten } from './transport';

export function selectTransport(win: Window & typeof globalThis & NativeWindow): Transport {
  const handler = nativeHandler(win);
  if (handler) return nativeTransport(win, handler);
  return automationTransport({
    token: tokenFromHash(win.location.hash),
    fetch: (input, init) => win.fetch(input, init),
    EventSource: win.EventSource,
    page: win,
  });
}

// Chosen at load, so the native reply and event entry points exist before the first call.
const transport = selectTransport(window);

/** Calls a back-end command; rejects with the command's error string unchanged. */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return transport.invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a back-end event; resolves with the unsubscribe function once in place. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return transport.listen(event, handler as EventHandler);
}

/** The address of a cached image file (an absolute local path) that the page may show. */
export function convertFileSrc(path: string): string {
  return transport.imageSrc(path);
}
