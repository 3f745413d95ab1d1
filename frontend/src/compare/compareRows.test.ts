import { describe, expect, it } from 'vitest';
import {
  buildCompareRows,
  countRows,
  orderMachines,
  visibleRows,
  type ComparedMachine,
  type ComparedPlugin,
  type PluginType,
} from './buildCompareRows';
import { findPullSource, onlineMap, type OnlinePeer } from './findPullSource';

function fx(name: string, version: string | null, bundle: string | null = `com.acme.${name}`): ComparedPlugin {
  return { name, version, plugin_type: 'fx', bundle_identifier: bundle };
}
function inst(name: string, version: string | null): ComparedPlugin {
  return { name, version, plugin_type: 'instrument', bundle_identifier: `com.acme.${name}` };
}
function machine(id: number, name: string, plugins: ComparedPlugin[]): ComparedMachine {
  return { id, name, plugins };
}
/** Rows as plain data: name, status and the versions by machine id in entry order. */
function shape(machines: ComparedMachine[], type: PluginType = 'fx', hidden: string[] = []) {
  return buildCompareRows(machines, type, new Set(hidden)).map((r) => [
    r.name,
    r.status,
    [...r.versions.entries()],
    r.bundleIdentifier,
  ]);
}

describe('buildCompareRows', () => {
  it.each<[string, ComparedMachine[], unknown[], PluginType?, string[]?]>([
    ['no rows with a single machine', [machine(1, 'A', [fx('Verb', '1.0')])], []],
    ['no rows without machines', [], []],
    [
      'a plug-in on every machine with one version is in sync; one lacking is missing',
      [machine(1, 'A', [fx('Verb', '1.0'), fx('Delay', '2.0')]), machine(2, 'B', [fx('Verb', '1.0')])],
      [['Delay', 'missing', [[1, '2.0']], 'com.acme.Delay']],
    ],
    [
      'differing texts are a version row even when they compare equal',
      [machine(1, 'A', [fx('Comp', '1.0')]), machine(2, 'B', [fx('Comp', '1.0.0')])],
      [['Comp', 'version', [[1, '1.0'], [2, '1.0.0']], 'com.acme.Comp']],
    ],
    [
      'no version and the empty text count as the same',
      [machine(1, 'A', [fx('Comp', null)]), machine(2, 'B', [fx('Comp', '')])],
      [],
    ],
    [
      'a machine without plug-ins of the type makes every one missing; rows sorted by name',
      [machine(1, 'A', [fx('beta', '1'), fx('Alpha', '1'), inst('Piano', '1')]), machine(2, 'B', [inst('Piano', '1')])],
      [
        ['Alpha', 'missing', [[1, '1']], 'com.acme.Alpha'],
        ['beta', 'missing', [[1, '1']], 'com.acme.beta'],
      ],
    ],
    [
      'instruments compared on their own',
      [machine(1, 'A', [fx('Verb', '1'), inst('Piano', '1')]), machine(2, 'B', [inst('Piano', '2')])],
      [['Piano', 'version', [[1, '1'], [2, '2']], 'com.acme.Piano']],
      'instrument',
    ],
    [
      'a hidden bundle identifier is in no row',
      [machine(1, 'A', [fx('Verb', '1'), fx('Delay', '1')]), machine(2, 'B', [])],
      [['Delay', 'missing', [[1, '1']], 'com.acme.Delay']],
      'fx',
      ['com.acme.Verb'],
    ],
    [
      'without bundle identifier a plug-in is keyed by name; the first name met is kept',
      [
        machine(1, 'A', [fx('Tape', '1', null), fx('Echo', '1', 'com.x.echo')]),
        machine(2, 'B', [fx('Tape', '2', null), fx('Echo (new)', '1', 'com.x.echo')]),
        machine(3, 'C', [fx('Echo', '1', 'com.x.echo')]),
      ],
      [['Tape', 'missing', [[1, '1'], [2, '2']], null]],
    ],
    [
      'a later record of the same key on a machine replaces that machine entry',
      [machine(1, 'A', [fx('Verb', '1'), fx('Verb', '2')]), machine(2, 'B', [fx('Verb', '2')])],
      [],
    ],
  ])('%s', (_title, machines, rows, type = 'fx', hidden = []) => {
    expect(shape(machines, type, hidden)).toEqual(rows);
  });

  it('counts before filter and search, and filters by status and trimmed lower-case search', () => {
    const rows = buildCompareRows(
      [
        machine(1, 'A', [fx('Pro-Q', '3'), fx('Pro-C', '2'), fx('Valhalla', '1')]),
        machine(2, 'B', [fx('Pro-Q', '4'), fx('Valhalla', '1')]),
      ],
      'fx',
      new Set(),
    );
    expect(countRows(rows)).toEqual({ all: 2, missing: 1, version: 1 });
    const names = (f: 'all' | 'missing' | 'version', s: string) => visibleRows(rows, f, s).map((r) => r.name);
    expect(names('all', '')).toEqual(['Pro-C', 'Pro-Q']);
    expect(names('missing', '')).toEqual(['Pro-C']);
    expect(names('version', '')).toEqual(['Pro-Q']);
    expect(names('all', '  PRO-q ')).toEqual(['Pro-Q']);
    expect(names('missing', 'q')).toEqual([]);
    expect(names('all', '\u200B pro-\u2060q')).toEqual(['Pro-Q']);
  });

  it('puts this computer first and the others by name', () => {
    const order = orderMachines([machine(3, 'zeta', []), machine(1, 'Beta', []), machine(2, 'alpha', [])], 1);
    expect(order.map((m) => m.id)).toEqual([1, 2, 3]);
    expect(orderMachines([machine(3, 'b', []), machine(2, 'a', [])], null).map((m) => m.id)).toEqual([2, 3]);
  });
});

describe('findPullSource', () => {
  const peer = (machine_id: number, machine_name: string, platform = 'darwin'): OnlinePeer => ({
    machine_id,
    machine_name,
    platform,
    ip: `192.168.1.${machine_id}`,
    port: 17847,
  });
  const row = (versions: [number, string | null][], bundleIdentifier: string | null = 'com.acme.verb') => ({
    bundleIdentifier,
    versions: new Map(versions),
  });

  it.each<[string, ReturnType<typeof row>, OnlinePeer[], number | null, string | null, number | null]>([
    ['the only online holder', row([[2, '1.0']]), [peer(2, 'Studio')], 1, 'darwin', 2],
    ['none while this computer is unknown', row([[2, '1.0']]), [peer(2, 'Studio')], null, 'darwin', null],
    ['none without bundle identifier', row([[2, '1.0']], null), [peer(2, 'Studio')], 1, 'darwin', null],
    ['none for a Waves plug-in', row([[2, '1.0']], 'com.WavesAudio.H-Delay'), [peer(2, 'Studio')], 1, 'darwin', null],
    ['none when the holder is offline', row([[2, '1.0']]), [peer(3, 'Other')], 1, 'darwin', null],
    ['none from a peer of another platform', row([[2, '1.0']]), [peer(2, 'Studio', 'linux')], 1, 'darwin', null],
    ['a Linux page pulls from Linux peers', row([[2, '1.0']]), [peer(2, 'Box', 'linux')], 1, 'linux', 2],
    ['a page of neither platform pulls from no one', row([[2, '1.0']]), [peer(2, 'Studio')], 1, null, null],
    ['never from this computer itself', row([[1, '1.0']]), [peer(1, 'Self')], 1, 'darwin', null],
    ['the newest version wins: 2.10 over 2.1', row([[2, '2.10'], [3, '2.1']]), [peer(3, 'A'), peer(2, 'B')], 1, 'darwin', 2],
    ['a version over none', row([[2, null], [3, '0.1']]), [peer(2, 'A'), peer(3, 'B')], 1, 'darwin', 3],
    ['equal versions: the first name', row([[2, '1.0'], [3, '1.0.0']]), [peer(2, 'beta'), peer(3, 'Alpha')], 1, 'darwin', 3],
    [
      'a later presence entry for an id replaces the earlier',
      row([[2, '1.0']]),
      [peer(2, 'Studio'), peer(2, 'Studio', 'win32')],
      1,
      'darwin',
      null,
    ],
  ])('%s', (_title, r, peers, current, platform, expected) => {
    const source = findPullSource(r, current, onlineMap(peers), platform);
    expect(source?.machineId ?? null).toBe(expected);
  });

  it('carries the peer name, address, port and the recorded version', () => {
    const p = { ...peer(2, 'Studio'), ip: '10.0.0.7', port: 40001 };
    expect(findPullSource(row([[1, '1'], [2, '2.0']]), 1, onlineMap([p]), 'darwin')).toEqual({
      machineId: 2,
      machineName: 'Studio',
      ip: '10.0.0.7',
      port: 40001,
      version: '2.0',
    });
  });
});
