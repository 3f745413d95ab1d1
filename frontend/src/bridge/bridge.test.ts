import { describe, expect, it, vi } from 'vitest';
import { automationTransport, tokenFromHash } from './automation';
import { selectTransport } from './index';
import { nativeTransport, type NativeWindow } from './native';

type FakeWindow = Parameters<typeof selectTransport>[0];

function fakeWindow(extra: Partial<NativeWindow>, hash = '', fetchFn = vi.fn()): FakeWindow {
  return {
    location: { hash },
    fetch: fetchFn,
    EventSource: FakeEventSource,
    addEventListener: vi.fn(),
    ...extra,
  } as unknown as FakeWindow;
}

function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

class FakeEventSource {
  static last: FakeEventSource | undefined;
  readyState = 0;
  close = vi.fn();
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((m: MessageEvent<string>) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  send(data: unknown) {
    this.onmessage?.({ data: JSON.stringify(data) } as MessageEvent<string>);
  }
}

describe('transport selection', () => {
  it('uses the native message handler when the window has one', async () => {
    const postMessage = vi.fn();
    const fetchFn = vi.fn();
    const win = fakeWindow({ webkit: { messageHandlers: { varnoth: { postMessage } } } }, '#token=t', fetchFn);
    const transport = selectTransport(win);
    void transport.invoke('load_settings', {});
    expect(postMessage).toHaveBeenCalledWith('{"id":1,"cmd":"load_settings","args":{}}');
    expect(fetchFn).not.toHaveBeenCalled();
    expect(typeof win.__varnoth_reply).toBe('function');
    expect(typeof win.__varnoth_event).toBe('function');
  });

  it('uses the automation bridge with the token of the page address otherwise', async () => {
    const fetchFn = vi.fn().mockResolvedValue(jsonResponse(200, { ok: null }));
    const transport = selectTransport(fakeWindow({ webkit: {} }, '#token=abc123', fetchFn));
    await expect(transport.invoke('get_current_machine_info', {})).resolves.toBeNull();
    const [url, init] = fetchFn.mock.calls[0];
    expect(url).toBe('/invoke/get_current_machine_info');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Bridge-Token']).toBe('abc123');
    expect(init.body).toBe('{}');
  });

  it.each([
    ['#token=abc', 'abc'],
    ['#other=1&token=x%2By', 'x+y'],
    ['', ''],
  ])('reads the token from %j', (hash, token) => {
    expect(tokenFromHash(hash)).toBe(token);
  });
});

describe('native transport', () => {
  function setup() {
    const win: NativeWindow = {};
    const postMessage = vi.fn();
    const transport = nativeTransport(win, { postMessage });
    return { win, postMessage, transport };
  }

  it('matches replies to calls by id and passes error strings unchanged', async () => {
    const { win, postMessage, transport } = setup();
    const first = transport.invoke('a', { x: 1 });
    const second = transport.invoke('b', {});
    expect(postMessage.mock.calls.map((c) => JSON.parse(c[0]))).toEqual([
      { id: 1, cmd: 'a', args: { x: 1 } },
      { id: 2, cmd: 'b', args: {} },
    ]);
    win.__varnoth_reply!(99, true, '"stray"');
    win.__varnoth_reply!(2, false, 'command b missing required key x');
    win.__varnoth_reply!(1, true, '["Studio","Mac14,13"]');
    await expect(first).resolves.toEqual(['Studio', 'Mac14,13']);
    await expect(second).rejects.toBe('command b missing required key x');
  });

  it('rejects when the message cannot be posted', async () => {
    const win: NativeWindow = {};
    const transport = nativeTransport(win, {
      postMessage: () => {
        throw new Error('DataCloneError');
      },
    });
    await expect(transport.invoke('a', {})).rejects.toBe('bridge: DataCloneError');
  });

  it('delivers events to each listener of the name until it unsubscribes', async () => {
    const { win, transport } = setup();
    const a = vi.fn();
    const b = vi.fn();
    const unlistenA = await transport.listen('scan_progress', a);
    await transport.listen('scan_progress', b);
    await transport.listen('pull_progress', b);
    win.__varnoth_event!('scan_progress', '{"current":1}');
    unlistenA();
    win.__varnoth_event!('scan_progress', '{"current":2}');
    expect(a.mock.calls).toEqual([[{ current: 1 }]]);
    expect(b.mock.calls).toEqual([[{ current: 1 }], [{ current: 2 }]]);
  });

  it('addresses images through the image scheme with the whole path encoded', () => {
    const { transport } = setup();
    expect(transport.imageSrc('/home/u/data/images/ab/c d#1.png')).toBe(
      'varnoth-image://localhost/%2Fhome%2Fu%2Fdata%2Fimages%2Fab%2Fc%20d%231.png',
    );
  });
});

describe('automation transport', () => {
  function setup(response: Response | Error) {
    const fetchFn = vi.fn();
    if (response instanceof Error) fetchFn.mockRejectedValue(response);
    else fetchFn.mockResolvedValue(response);
    const page = Object.assign(new EventTarget(), { location: { reload: vi.fn() } });
    const transport = automationTransport({
      token: 'tok en',
      fetch: fetchFn,
      EventSource: FakeEventSource as unknown as new (url: string) => EventSource,
      page,
    });
    const pageEvent = (type: string, persisted: boolean) =>
      page.dispatchEvent(Object.assign(new Event(type), { persisted }));
    return { transport, fetchFn, reload: page.location.reload, pageEvent };
  }

  it.each([
    ['a result', jsonResponse(200, { ok: { viewMode: 'list' } }), { viewMode: 'list' }],
    ['a null result', jsonResponse(200, { ok: null }), null],
    ['a false result', jsonResponse(200, { ok: false }), false],
  ])('resolves with %s', async (_name, response, value) => {
    await expect(setup(response).transport.invoke('x', {})).resolves.toEqual(value);
  });

  it.each([
    ['the error text unchanged', jsonResponse(200, { error: 'Command nope not found' }), 'Command nope not found'],
    ['a refused request', jsonResponse(403, 'forbidden'), 'bridge: HTTP 403'],
    ['a reply of neither kind', jsonResponse(200, { other: 1 }), 'bridge: HTTP 200'],
    ['a failed connection', new TypeError('Failed to fetch'), 'bridge: Failed to fetch'],
  ])('rejects with %s', async (_name, response, text) => {
    await expect(setup(response).transport.invoke('nope', {})).rejects.toBe(text);
  });

  it('sends the arguments as the JSON body to the command address', async () => {
    const { transport, fetchFn } = setup(jsonResponse(200, { ok: null }));
    await transport.invoke('scan plugins', { force: true });
    expect(fetchFn.mock.calls[0][0]).toBe('/invoke/scan%20plugins');
    expect(fetchFn.mock.calls[0][1].body).toBe('{"force":true}');
  });

  it('subscribes once the event stream is open and dispatches by event name', async () => {
    const { transport } = setup(jsonResponse(200, { ok: null }));
    const handler = vi.fn();
    let ready = false;
    const subscribed = transport.listen('presence_online', handler).then((unlisten) => {
      ready = true;
      return unlisten;
    });
    const source = FakeEventSource.last!;
    expect(source.url).toBe('/events?token=tok%20en');
    await Promise.resolve();
    expect(ready).toBe(false);
    source.open();
    const unlisten = await subscribed;
    await transport.listen('presence_offline', handler);
    expect(FakeEventSource.last).toBe(source);

    source.send({ event: 'presence_online', payload: { machine_id: 'm1' } });
    source.send({ event: 'scan_progress', payload: {} });
    unlisten();
    source.send({ event: 'presence_online', payload: { machine_id: 'm2' } });
    source.send({ event: 'presence_offline', payload: { machine_id: 'm3' } });
    expect(handler.mock.calls).toEqual([[{ machine_id: 'm1' }], [{ machine_id: 'm3' }]]);
  });

  it('rejects a subscription when the event stream is refused', async () => {
    const { transport } = setup(jsonResponse(200, { ok: null }));
    const subscribed = transport.listen('scan_progress', vi.fn());
    const source = FakeEventSource.last!;
    source.readyState = 2;
    source.onerror!();
    await expect(subscribed).rejects.toBe('bridge: event stream closed');
  });

  it('ends the event stream when the page is left and loads afresh when a kept page is shown again', async () => {
    const { transport, reload, pageEvent } = setup(jsonResponse(200, { ok: null }));
    pageEvent('pageshow', true);
    expect(reload).not.toHaveBeenCalled();

    const subscribed = transport.listen('scan_progress', vi.fn());
    const source = FakeEventSource.last!;
    source.open();
    await subscribed;
    pageEvent('pageshow', false);
    expect(reload).not.toHaveBeenCalled();
    pageEvent('pagehide', true);
    expect(source.close).toHaveBeenCalled();
    pageEvent('pageshow', true);
    expect(reload).toHaveBeenCalledOnce();
  });

  it('addresses images through the bridge with the token', () => {
    expect(setup(jsonResponse(200, {})).transport.imageSrc('/d/images/a b?.png')).toBe(
      '/images/%2Fd%2Fimages%2Fa%20b%3F.png?token=tok%20en',
    );
  });
});
