import { describe, expect, it } from 'vitest';
import { hiddenEntries, searchHidden } from './hiddenEntries';
import { library, machine, plugin } from '../testing/plugins';

const here = machine(1, 'Studio', [
  plugin({ name: 'zeta Comp', vendor: 'Acme', bundle_identifier: 'com.z' }),
  plugin({ name: 'Shared Verb', bundle_identifier: 'com.shared' }),
  plugin({ name: 'Visible', bundle_identifier: 'com.v' }),
]);
const there = machine(2, 'Laptop', [
  plugin({ name: 'Shared Verb', bundle_identifier: 'com.shared' }),
  plugin({ name: 'Élan Delay', vendor: 'Ondes', bundle_identifier: 'com.e' }),
  plugin({ name: 'alpha EQ', bundle_identifier: 'com.a' }),
  plugin({ name: 'alpha EQ copy', bundle_identifier: 'com.a' }),
]);
const lib = library(there, here);

const view = (hidden: string[], current: number | null = 1) =>
  hiddenEntries(lib, hidden, current).map((p) => `${p.name}@${p.machine_id}`);

describe('hidden entries', () => {
  it.each<[string, string[], number | null, string[]]>([
    ['one per identifier, this computer first, sorted ignoring case and accents', ['com.shared', 'com.z', 'com.e', 'com.a'], 1, ['alpha EQ@2', 'Élan Delay@2', 'Shared Verb@1', 'zeta Comp@1']],
    ['without this computer in the library, library order decides', ['com.shared'], null, ['Shared Verb@2']],
    ['another machine as this computer', ['com.shared'], 2, ['Shared Verb@2']],
    ['identifiers no plug-in carries are not listed', ['com.gone', 'com.other'], 1, []],
    ['nothing hidden', [], 1, []],
  ])('%s', (_, hidden, current, expected) => {
    expect(view(hidden, current)).toEqual(expected);
  });

  it('no library gives nothing', () => {
    expect(hiddenEntries(null, ['com.z'], 1)).toEqual([]);
  });

  it.each<[string, string[]]>([
    ['', ['alpha EQ', 'Élan Delay', 'zeta Comp']],
    ['   ', ['alpha EQ', 'Élan Delay', 'zeta Comp']],
    ['  ZETA ', ['zeta Comp']],
    ['acme', ['zeta Comp']],
    ['comp acme', ['zeta Comp']],
    ['ondes', ['Élan Delay']],
    ['reverb', []],
    ['ze\u200Bta\u00AD', ['zeta Comp']],
  ])('search %j', (search, expected) => {
    const entries = hiddenEntries(lib, ['com.z', 'com.e', 'com.a'], 1);
    expect(searchHidden(entries, search).map((p) => p.name)).toEqual(expected);
  });
});
