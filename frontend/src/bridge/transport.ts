// What the page needs from the back end: named commands with a JSON argument object, the
// events the back end broadcasts, and addresses for cached images on the local disk.

export type Args = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  /** Resolves with the command's JSON result; rejects with its error string unchanged. */
  invoke(cmd: string, args: Args): Promise<unknown>;
  /** Resolves with the unsubscribe function once the subscription is in place. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** The address under which the page can show the image file at this absolute path. */
  imageSrc(path: string): string;
}

/** The page's own subscriptions; every event is broadcast to each handler of its name. */
export class Listeners {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    // A wrapper per subscription, so the same function subscribed twice is two subscriptions.
    const entry: EventHandler = (payload) => handler(payload);
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(`[bridge] handler of ${event} failed:`, e);
      }
    }
  }
}
