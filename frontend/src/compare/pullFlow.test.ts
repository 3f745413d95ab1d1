import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { snapshot } from 'valtio';
import type { CompareRow } from './buildCompareRows';
import { createPullFlow } from './pullFlow';

const row: CompareRow = {
  name: 'Verb',
  bundleIdentifier: 'com.acme.verb',
  versions: new Map([[2, '1.0']]),
  status: 'missing',
};
const source = { machineId: 2, machineName: 'Studio', ip: '10.0.0.2', port: 17847, version: '1.0' };
const success = {
  kind: 'success',
  bundle_identifier: 'com.acme.verb',
  installed_formats: ['VST3', 'Components'],
  install_paths: ['/Library/Audio/Plug-Ins/VST3/Verb.vst3'],
};
const recoverable = {
  kind: 'recoverable_install_error',
  staging_path: '/tmp/varnoth-pull-1',
  bundle_identifier: 'com.acme.verb',
  message: 'Установка отменена',
};
const registered = { synced_at: 1, machines: [] };
const synced = { synced_at: 2, machines: [] };

type Reply = () => Promise<unknown>;

/** A scripted bridge: each command answers its replies in turn; every call is recorded. */
function setup(script: Partial<Record<string, Reply[]>>) {
  const calls: [string, unknown][] = [];
  const seenStates: string[] = [];
  const invoke = vi.fn((cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args ?? {}]);
    const a = flow.state.active;
    seenStates.push(`${cmd}:${a ? (a.finalizing ? 'finalizing' : 'active') : 'idle'}`);
    const next = script[cmd]?.shift();
    return next ? next() : Promise.reject(`Command ${cmd} not found`);
  });
  const setCache = vi.fn();
  const flow = createPullFlow({ invoke, setCache });
  return { flow, calls, seenStates, setCache };
}

const ok = (v: unknown): Reply => () => Promise.resolve(v);
const no = (e: unknown): Reply => () => Promise.reject(e);

describe('pull flow', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    {
      title: 'success registers the pulled plug-in and shows its library',
      script: { pull_plugin: [ok(success)], register_pulled_plugin: [ok(registered)] },
      calls: ['pull_plugin', 'register_pulled_plugin'],
      states: ['pull_plugin:active', 'register_pulled_plugin:finalizing'],
      cache: [registered],
      error: null,
    },
    {
      title: 'a refused registration falls back to a synchronisation',
      script: { pull_plugin: [ok(success)], register_pulled_plugin: [no('HTTP 500')], sync_from_db: [ok(synced)] },
      calls: ['pull_plugin', 'register_pulled_plugin', 'sync_from_db'],
      states: ['pull_plugin:active', 'register_pulled_plugin:finalizing', 'sync_from_db:finalizing'],
      cache: [synced],
      error: null,
    },
    {
      title: 'a refused fallback is ignored',
      script: { pull_plugin: [ok(success)], register_pulled_plugin: [no('x')], sync_from_db: [no('offline')] },
      calls: ['pull_plugin', 'register_pulled_plugin', 'sync_from_db'],
      states: ['pull_plugin:active', 'register_pulled_plugin:finalizing', 'sync_from_db:finalizing'],
      cache: [],
      error: null,
    },
    {
      title: 'a refused pull gives "Pull failed" with the text unchanged',
      script: { pull_plugin: [no('Источник недоступен')] },
      calls: ['pull_plugin'],
      states: ['pull_plugin:active'],
      cache: [],
      error: { message: 'Источник недоступен', pluginName: 'Verb', sourceName: 'Studio' },
    },
    {
      title: 'a failed installation keeps its staging folder for a retry',
      script: { pull_plugin: [ok(recoverable)] },
      calls: ['pull_plugin'],
      states: ['pull_plugin:active'],
      cache: [],
      error: {
        message: 'Установка отменена',
        stagingPath: '/tmp/varnoth-pull-1',
        bundleId: 'com.acme.verb',
        pluginName: 'Verb',
        sourceName: 'Studio',
      },
    },
  ])('$title', async ({ script, calls, states, cache, error }) => {
    const t = setup(script);
    t.flow.request(row, source);
    expect(t.flow.state.pending?.source).toEqual(source);
    await t.flow.confirm();
    expect(t.calls.map((c) => c[0])).toEqual(calls);
    expect(t.calls[0][1]).toEqual({ targetIp: '10.0.0.2', targetPort: 17847, bundleIdentifier: 'com.acme.verb' });
    expect(t.seenStates).toEqual(states);
    expect(t.setCache.mock.calls.map((c) => c[0])).toEqual(cache);
    expect(snapshot(t.flow.state)).toEqual({ pending: null, active: null, error });
    if (calls.includes('register_pulled_plugin')) {
      expect(t.calls[1][1]).toEqual({
        bundleIdentifier: 'com.acme.verb',
        installPaths: ['/Library/Audio/Plug-Ins/VST3/Verb.vst3'],
        installedFormats: ['VST3', 'Components'],
      });
    }
  });

  it('retries a failed installation, and a refused retry reads "Pull failed" without staging', async () => {
    const t = setup({ pull_plugin: [ok(recoverable)], pull_retry_install: [ok(recoverable), no('staging folder gone')] });
    t.flow.request(row, source);
    await t.flow.confirm();
    await t.flow.retry();
    expect(t.calls[1]).toEqual(['pull_retry_install', { stagingPath: '/tmp/varnoth-pull-1', bundleIdentifier: 'com.acme.verb' }]);
    expect(t.flow.state.error?.stagingPath).toBe('/tmp/varnoth-pull-1');
    await t.flow.retry();
    expect(t.seenStates).toEqual(['pull_plugin:active', 'pull_retry_install:active', 'pull_retry_install:active']);
    expect(snapshot(t.flow.state).error).toEqual({ message: 'staging folder gone', pluginName: 'Verb', sourceName: 'Studio' });
    // Without a staging path there is nothing to retry.
    await t.flow.retry();
    expect(t.calls).toHaveLength(3);
    t.flow.closeError();
    expect(t.flow.state.error).toBeNull();
  });

  it('a successful retry registers like a pull', async () => {
    const t = setup({ pull_plugin: [ok(recoverable)], pull_retry_install: [ok(success)], register_pulled_plugin: [ok(registered)] });
    t.flow.request(row, source);
    await t.flow.confirm();
    await t.flow.retry();
    expect(t.seenStates).toEqual(['pull_plugin:active', 'pull_retry_install:active', 'register_pulled_plugin:finalizing']);
    expect(t.setCache).toHaveBeenCalledWith(registered);
    expect(snapshot(t.flow.state)).toEqual({ pending: null, active: null, error: null });
  });

  it('starts no second pull while one is active, and numbers each pull afresh', async () => {
    let answer!: (v: unknown) => void;
    const t = setup({
      pull_plugin: [() => new Promise((resolve) => (answer = resolve)), ok(recoverable)],
      pull_retry_install: [() => new Promise(() => {})],
    });
    t.flow.request(row, source);
    const running = t.flow.confirm();
    const first = t.flow.state.active!.serial;
    expect(t.flow.state.active).toMatchObject({ pluginName: 'Verb', sourceName: 'Studio', finalizing: false });
    t.flow.request(row, source);
    expect(t.flow.state.pending).toBeNull();
    await t.flow.confirm();
    expect(t.calls).toHaveLength(1);
    answer(recoverable);
    await running;
    void t.flow.retry();
    expect(t.flow.state.active!.serial).toBeGreaterThan(first);
  });

  it('cancelling the confirmation starts nothing', async () => {
    const t = setup({});
    t.flow.request(row, source);
    t.flow.cancel();
    await t.flow.confirm();
    expect(t.calls).toEqual([]);
  });
});
