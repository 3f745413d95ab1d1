// The window's transport: the WebKit script message handler "varnoth". A call posts
// {id, cmd, args}; the shell answers through window.__varnoth_reply(id, ok, value) and pushes
// every event through window.__varnoth_event(name, payload).
import { Listeners, type Args, type Transport } from './transport';

export interface MessageHandler {
  postMessage(message: unknown): void;
}

export interface NativeWindow {
  webkit?: { messageHandlers?: { varnoth?: MessageHandler } };
  __varnoth_reply?: (id: number, ok: boolean, value: unknown) => void;
  __varnoth_event?: (name: string, payload: unknown) => void;
}

// The shell's scheme for cached images; the whole absolute path is one encoded segment.
export const IMAGE_BASE = 'varnoth-image://localhost/';

export function nativeHandler(win: NativeWindow): MessageHandler | undefined {
  return win.webkit?.messageHandlers?.varnoth;
}

export function nativeTransport(win: NativeWindow, handler: MessageHandler): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners = new Listeners();
  let nextId = 1;

  win.__varnoth_reply = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };
  win.__varnoth_event = (name, payload) => listeners.dispatch(name, payload);

  return {
    invoke(cmd: string, args: Args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage({ id, cmd, args });
        } catch (e) {
          pending.delete(id);
          reject(`bridge: ${e instanceof Error ? e.message : String(e)}`);
        }
      });
    },
    listen(event, handlerFn) {
      return Promise.resolve(listeners.add(event, handlerFn));
    },
    imageSrc(path) {
      return IMAGE_BASE + encodeURIComponent(path);
    },
  };
}
