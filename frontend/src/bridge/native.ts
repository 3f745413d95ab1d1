// The window's transport: the WebKit script message handler "varnoth". A call posts the JSON
// text of {id, cmd, args}; the shell answers through window.__varnoth_reply(id, ok, text), text
// being the answer's JSON text or the error's text, and pushes every event through
// window.__varnoth_event(name, text) with the payload's JSON text. Large answers thus arrive as
// one string that is read as JSON, not as a script of their size.
import { Listeners, type Args, type Transport } from './transport';
import { readable } from '../readable';

export interface MessageHandler {
  postMessage(message: unknown): void;
}

export interface NativeWindow {
  webkit?: { messageHandlers?: { varnoth?: MessageHandler } };
  __varnoth_reply?: (id: number, ok: boolean, text: string) => void;
  __varnoth_event?: (name: string, text: string) => void;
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

  win.__varnoth_reply = (id, ok, text) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(text);
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch (e) {
      call.reject(`bridge: unreadable answer: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    call.resolve(value);
  };
  win.__varnoth_event = (name, text) => {
    let payload: unknown;
    try {
      payload = JSON.parse(text);
    } catch {
      console.error('[bridge] unreadable event:', readable(name), readable(text));
      return;
    }
    listeners.dispatch(name, payload);
  };

  return {
    invoke(cmd: string, args: Args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ id, cmd, args }));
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
