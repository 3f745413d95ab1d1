import { describe, expect, it } from 'vitest';
import { formatFxList } from './formatFxList';

const fx = (name: string, vendor: string | null, categories: string[] | null) => ({
  name,
  vendor,
  plugin_type: 'fx',
  categories,
});

describe('formatFxList', () => {
  it.each([
    [
      'groups by first category with "Other" for none, both sorted',
      [fx('Zeta', 'Acme', ['Delay', 'Modulation']), fx('Verb', null, null), fx('Alpha', null, ['Delay'])],
      '- Delay: Alpha, Zeta (Acme)\n- Other: Verb',
    ],
    [
      'an empty first category or an empty list is "Other"; instruments are left out',
      [
        fx('b', null, ['']),
        fx('a', 'V', []),
        { name: 'Piano', vendor: 'K', plugin_type: 'instrument', categories: null },
        fx('EQ', 'X', ['Dynamics']),
      ],
      '- Dynamics: EQ (X)\n- Other: a (V), b',
    ],
    ['no effects give an empty text', [{ name: 'Piano', vendor: null, plugin_type: 'instrument', categories: null }], ''],
    ['no plug-ins give an empty text', [], ''],
  ])('%s', (_title, plugins, text) => {
    expect(formatFxList({ plugins })).toBe(text);
  });
});
