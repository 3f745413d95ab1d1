import { describe, expect, it } from 'vitest';
import { instrumentBundleIds, displayCategories } from './displayCategories';
import { categoryList, inCategory, matchingSearch, resultCount, searchKeys, selectedMachine, visiblePlugins } from './derive';
import { library, machine, plugin } from '../testing/plugins';
import type { Plugin } from '../records';

const synth = plugin({ name: 'Dual Synth', plugin_type: 'instrument', categories: null, bundle_identifier: 'com.a.dual' });
const synthFx = plugin({ name: 'Dual Synth FX', categories: ['Reverb', 'Delay'], bundle_identifier: 'com.a.dual' });
const verb = plugin({ name: 'Space Verb', vendor: 'Acme Audio', categories: ['Reverb', 'Fx'], bundle_identifier: 'com.b.verb' });
const multi = plugin({ name: 'Multi', vendor: 'Zeta', categories: ['Delay', 'Reverb'], bundle_identifier: 'com.c.multi' });
const onlyFx = plugin({ name: 'Only Fx', categories: ['Fx'], bundle_identifier: 'com.d.only' });
const noCats = plugin({ name: 'No Cats', categories: null, bundle_identifier: 'com.e.none' });
const loose1 = plugin({ name: 'Loose', vendor: 'The Loose Co', categories: ['EQ'] });
const loose2 = plugin({ name: 'Loose', categories: ['EQ'] });
const blank = plugin({ name: 'Big Room', vendor: 'Ambi', categories: ['Reverb', 'Instrument'], bundle_identifier: 'com.f.room' });

const all = [synth, synthFx, verb, multi, onlyFx, noCats, loose1, loose2, blank];
const instruments = instrumentBundleIds(all);
const names = (ps: readonly Plugin[]) => ps.map((p) => p.name);

describe('displayCategories', () => {
  it.each([
    ['an instrument has none', synth, []],
    ['an effect of a bundle that also yields an instrument is Other only', synthFx, ['Other']],
    ['"Fx" and "Instrument" are dropped, order kept', blank, ['Reverb']],
    ['stored order kept', multi, ['Delay', 'Reverb']],
    ['only "Fx" leaves nothing', onlyFx, []],
    ['null categories give none', noCats, []],
  ])('%s', (_, p, expected) => {
    expect(displayCategories(p, instruments)).toEqual(expected);
  });
});

describe('library derivations', () => {
  const hidden = new Set<string>();
  const visible = visiblePlugins(machine(1, 'Studio', all), hidden, false, new Set());

  it('counts categories by display category, by count then name, with Instruments second', () => {
    expect(categoryList(visible, instruments, false)).toEqual([
      { name: 'All' },
      { name: 'Instruments', count: 1 },
      { name: 'Reverb', count: 3 },
      { name: 'EQ', count: 2 },
      { name: 'Delay', count: 1 },
      { name: 'Other', count: 1 },
    ]);
  });

  it.each<[string, string | null, string, string[]]>([
    ['All lists everything in library order', null, '', names(all)],
    ['Instruments', 'Instruments', '', ['Dual Synth']],
    ['a two-category effect under both (Delay)', 'Delay', '', ['Multi']],
    ['a two-category effect under both (Reverb)', 'Reverb', '', ['Space Verb', 'Multi', 'Big Room']],
    ['the shared bundle effect under Other only', 'Other', '', ['Dual Synth FX']],
    ['a vanished category lists nothing', 'Chorus', '', []],
    ['search by name, any case', null, 'dUAL', ['Dual Synth', 'Dual Synth FX']],
    ['search by vendor', null, 'acme', ['Space Verb']],
    ['search is not trimmed: a leading blank must match a blank', null, ' room', ['Big Room']],
    ['a leading blank does not match the start of a name', null, ' multi', []],
    ['search within a category', 'Reverb', 'ze', ['Multi']],
  ])('%s', (_, category, search, expected) => {
    expect(names(matchingSearch(inCategory(visible, instruments, category), searchKeys(visible), search))).toEqual(expected);
  });

  // Zero-width and other format characters count in neither the names nor the query.
  it.each<[string, string, string[]]>([
    ['a zero-width space inside a name', 'ZeroWidth', ['Zero\u200BWidth3']],
    ['a soft hyphen and a word joiner inside a name', 'softknee', ['Soft\u00ADKnee\u2060 Comp']],
    ['a zero-width joiner inside a vendor', 'acme', ['Plain']],
    ['format characters in the query', 'zero\u200Dwid\uFEFFth', ['Zero\u200BWidth3']],
    ['a query of format characters only lists everything', '\u200B\u200E', ['Zero\u200BWidth3', 'Soft\u00ADKnee\u2060 Comp', 'Plain', 'Grapheme\u034FJoin', 'Heart\uFE0F Verb']],
    ['blanks still count', 'zero width', []],
    ['a combining grapheme joiner inside a name', 'graphemejoin', ['Grapheme\u034FJoin']],
    ['a variation selector inside a name', 'heart verb', ['Heart\uFE0F Verb']],
    ['a variation selector of the supplement and a Hangul filler in the query', 'hear\u{E0100}t verb\u3164', ['Heart\uFE0F Verb']],
  ])('%s', (_, search, expected) => {
    const invisible = [
      plugin({ name: 'Zero\u200BWidth3', bundle_identifier: 'com.z.zero' }),
      plugin({ name: 'Soft\u00ADKnee\u2060 Comp', bundle_identifier: 'com.z.soft' }),
      plugin({ name: 'Plain', vendor: 'Ac\u200Dme', bundle_identifier: 'com.z.plain' }),
      plugin({ name: 'Grapheme\u034FJoin', bundle_identifier: 'com.z.cgj' }),
      plugin({ name: 'Heart\uFE0F Verb', bundle_identifier: 'com.z.vs' }),
    ];
    expect(names(matchingSearch(invisible, searchKeys(invisible), search))).toEqual(expected);
  });

  // Counted against the machine's keys, and against keys that do not hold the listed records.
  it.each<[string, Plugin[], number]>([
    ['one bundle with instrument and effect counts once', [synth, synthFx], 1],
    ['two records without a bundle identifier and one name count once', [loose1, loose2], 1],
    ['distinct bundles count apart', [verb, multi, onlyFx], 3],
    ['everything', all, 7],
    ['nothing', [], 0],
  ])('result count: %s', (_, listed, n) => {
    expect(resultCount(listed, searchKeys(all))).toBe(n);
    expect(resultCount(listed, searchKeys([verb]))).toBe(n);
    expect(resultCount(listed, searchKeys([]))).toBe(n);
  });

  it('hides by bundle identifier only and drops the hidden from the counts', () => {
    const hiddenSet = new Set(['com.b.verb', 'com.a.dual']);
    const v = visiblePlugins(machine(1, 'Studio', all), hiddenSet, false, new Set());
    expect(names(v)).toEqual(['Multi', 'Only Fx', 'No Cats', 'Loose', 'Loose', 'Big Room']);
    expect(categoryList(v, instrumentBundleIds(v), false)).toEqual([
      { name: 'All' },
      { name: 'EQ', count: 2 },
      { name: 'Reverb', count: 2 },
      { name: 'Delay', count: 1 },
    ]);
  });

  it('favourites mode lists favourite effects only and never Instruments', () => {
    const favorites = new Set(['Dual Synth', 'Multi', 'Space Verb']);
    const v = visiblePlugins(machine(1, 'Studio', all), hidden, true, favorites);
    expect(names(v)).toEqual(['Space Verb', 'Multi']);
    expect(categoryList(v, instruments, true)).toEqual([
      { name: 'All' },
      { name: 'Reverb', count: 2 },
      { name: 'Delay', count: 1 },
    ]);
  });

  it('a machine without instruments has no Instruments entry', () => {
    expect(categoryList([verb], new Set(), false)).toEqual([{ name: 'All' }, { name: 'Reverb', count: 1 }]);
  });

  it.each<[string, number | null]>([
    ['a machine id no longer in the library', 7],
    ['no machine selected', null],
  ])('%s gives no plug-ins and "All" alone', (_, id) => {
    const m = selectedMachine(library(machine(1, 'Studio', all)), id);
    expect(m).toBeNull();
    const v = visiblePlugins(m, hidden, false, new Set());
    expect(v).toEqual([]);
    expect(categoryList(v, new Set(), false)).toEqual([{ name: 'All' }]);
  });
});
