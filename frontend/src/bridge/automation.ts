// The transport of the automation bridge (`varnoth --bridge HOST:PORT`), used when the page is
// opened in an ordinary browser: commands are POSTed to /invoke/<cmd>, events arrive as
// Server-Sent Events from /events, images come from /images/; every request carries the token
// that the bridge printed in the page address (#token=...).
import { Listeners, type Args, type Transport } from './transport';
import { readable } from '../readable';

export interface AutomationDeps {
  token: string;
  fetch: typeof fetch;
  EventSource: new (url: string) => EventSource;
  /** The page's window, told when the browser leaves the page and when it shows it again. */
  page?: Pick<Window, 'addEventListener'> & { location: Pick<Location, 'reload'> };
}

/** The bridge token from a page address fragment such as "#token=abc". */
export function tokenFromHash(hash: string): string {
  return new URLSearchParams(hash.replace(/^#/, '')).get('token') ?? '';
}

type Reply = { ok: unknown } | { error: unknown };

export function automationTransport(deps: AutomationDeps): Transport {
  const listeners = new Listeners();
  const query = `token=${encodeURIComponent(deps.token)}`;
  let stream: Promise<void> | undefined;
  let eventSource: EventSource | undefined;

  // A page the browser keeps for going back to would hold its stream, and with it one of the
  // browser's few connections to the bridge, so that a page opened after a few of them waited
  // for a connection until the browser dropped the kept ones. The stream ends when the page is
  // left; a kept page that is shown again has missed the events since, so it loads afresh.
  deps.page?.addEventListener('pagehide', () => eventSource?.close());
  deps.page?.addEventListener('pageshow', (e) => {
    if (e.persisted && eventSource) deps.page!.location.reload();
  });

  // One event stream for the page, opened by the first subscription.
  function openStream(): Promise<void> {
    stream ??= new Promise<void>((resolve, reject) => {
      const source = new deps.EventSource(`/events?${query}`);
      eventSource = source;
      source.onopen = () => resolve();
      source.onerror = () => {
        // The browser reconnects by itself unless the stream was refused for good.
        if (source.readyState === 2) {
          stream = undefined;
          reject('bridge: event stream closed');
        }
      };
      source.onmessage = (message: MessageEvent<string>) => {
        let event: { event?: unknown; payload?: unknown };
        try {
          event = JSON.parse(message.data);
        } catch {
          console.error('[bridge] unreadable event:', readable(String(message.data)));
          return;
        }
        if (typeof event.event === 'string') listeners.dispatch(event.event, event.payload);
      };
    });
    return stream;
  }

  return {
    async invoke(cmd: string, args: Args) {
      let response: Response;
      try {
        response = await deps.fetch(`/invoke/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': deps.token },
          body: JSON.stringify(args),
        });
      } catch (e) {
        throw `bridge: ${e instanceof Error ? e.message : String(e)}`;
      }
      let reply: Reply;
      try {
        reply = (await response.json()) as Reply;
      } catch {
        throw `bridge: HTTP ${response.status}`;
      }
      if (!response.ok || reply === null || typeof reply !== 'object') {
        throw `bridge: HTTP ${response.status}`;
      }
      if ('error' in reply) throw reply.error;
      if ('ok' in reply) return reply.ok;
      throw `bridge: HTTP ${response.status}`;
    },
    async listen(event, handler) {
      await openStream();
      return listeners.add(event, handler);
    },
    imageSrc(path) {
      return `/images/${encodeURIComponent(path)}?${query}`;
    },
  };
}
