// A stand-in for the bridge module in component tests. Each test file replaces the bridge with
//   vi.mock('../bridge', () => import('../testing/bridgeMock'));
// (the path relative to the test), answers commands through `bridge.on`, pushes events with
// `bridge.emit` and reads what the page did from `bridge.calls` and `bridge.log`. A command
// without a handler is refused as the router refuses an unknown one.
import type { Args, EventHandler, Unlisten } from '../bridge/transport';

export type Handler = (args: Args) => unknown;

export interface Call {
  cmd: string;
  args: Args;
}

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<EventHandler>>();

export const bridge = {
  /** Every invocation in order. */
  calls: [] as Call[],
  /** Invocations and (un)subscriptions in order: "invoke cmd", "listen event", "unlisten event". */
  log: [] as string[],

  /** Answers `cmd` with the handler's value, or rejects with what it throws or rejects with. */
  on(cmd: string, handler: Handler) {
    handlers.set(cmd, handler);
    return bridge;
  },
  /** Several handlers at once; a value that is not a function is the answer itself. */
  answer(table: Record<string, unknown>) {
    for (const [cmd, value] of Object.entries(table)) bridge.on(cmd, typeof value === 'function' ? (value as Handler) : () => value);
    return bridge;
  },
  emit(event: string, payload: unknown) {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  },
  listening(event: string): number {
    return listeners.get(event)?.size ?? 0;
  },
  callsOf(cmd: string): Args[] {
    return bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },
  commands(): string[] {
    return bridge.calls.map((c) => c.cmd);
  },
  reset() {
    handlers.clear();
    listeners.clear();
    bridge.calls.length = 0;
    bridge.log.length = 0;
  },
};

export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  bridge.calls.push({ cmd, args });
  bridge.log.push(`invoke ${cmd}`);
  const handler = handlers.get(cmd);
  if (!handler) return Promise.reject(`Command ${cmd} not found`);
  try {
    return Promise.resolve(handler(args) as T);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry: EventHandler = (payload) => handler(payload as T);
  set.add(entry);
  bridge.log.push(`listen ${event}`);
  return Promise.resolve(() => {
    set.delete(entry);
    bridge.log.push(`unlisten ${event}`);
  });
}

export function convertFileSrc(path: string): string {
  return `image://${encodeURIComponent(path)}`;
}

/** A promise with its settle functions, to hold an answer back until a test releases it. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
