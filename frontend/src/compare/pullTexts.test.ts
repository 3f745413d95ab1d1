import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageOn } from '../testing/platform';
import type { PullSource } from './findPullSource';
import { pullConfirmation, pullTooltip } from './pullTexts';

const source = (version: string | null): PullSource => ({ machineId: 2, machineName: 'Studio', ip: '10.0.0.2', port: 17847, version });
const COMMON =
  'Files will be downloaded and installed to /Library/Audio/Plug-Ins/. Admin password will be requested.\n\n' +
  "Make sure the plugin's license is activated on this machine — copying files alone does not activate a plugin.";

describe('pullTooltip', () => {
  it.each<[string | null, string | null, boolean, string]>([
    ['1.0', null, false, 'Pull from Studio'],
    ['2.0', '1.0', true, 'Update from Studio (2.0)'],
    ['2.0', null, true, 'Update from Studio (2.0)'],
    ['1.0.0', '1.0', true, 'Reinstall from Studio'],
    [null, null, true, 'Reinstall from Studio'],
    ['1.0', '2.0', true, 'Downgrade to 1.0 from Studio'],
    [null, '2.0', true, 'Downgrade to ? from Studio'],
  ])('source %j over local %j (held %s): %j', (s, v, held, text) => {
    expect(pullTooltip(source(s), v, held)).toBe(text);
  });
});

describe('pullConfirmation', () => {
  const row = (versions: [number, string | null][]) => ({ name: 'Verb', versions: new Map(versions) });

  it.each([
    [
      'new, with a source version',
      row([[2, '1.2']]),
      '1.2',
      { title: 'Pull Verb from Studio?', confirmText: 'Pull', danger: false, message: `Installing Verb (v1.2) from Studio.\n\n${COMMON}` },
    ],
    [
      'new, without a source version',
      row([[2, null]]),
      null,
      { title: 'Pull Verb from Studio?', confirmText: 'Pull', danger: false, message: `Installing Verb from Studio.\n\n${COMMON}` },
    ],
    [
      'positive',
      row([[1, '1.0'], [2, '1.1']]),
      '1.1',
      {
        title: 'Update Verb from Studio?',
        confirmText: 'Update',
        danger: false,
        message: `Replacing current version 1.0 with newer 1.1 from Studio.\n\n${COMMON}`,
      },
    ],
    [
      'zero',
      row([[1, '1.0'], [2, '1.0.0']]),
      '1.0.0',
      {
        title: 'Reinstall Verb from Studio?',
        confirmText: 'Reinstall',
        danger: false,
        message:
          'Both machines have version 1.0. Files will be replaced with the copy from Studio.\n\n' +
          'This is usually safe — useful if your local files got corrupted or you want to make sure both machines have identical bytes.\n\n' +
          COMMON,
      },
    ],
    [
      'negative',
      row([[1, '2.0'], [2, '1.9']]),
      '1.9',
      {
        title: 'Downgrade Verb?',
        confirmText: 'Downgrade',
        danger: true,
        acknowledgement: 'I want to replace 2.0 with the older 1.9 on purpose.',
        message:
          '⚠ Your machine already has a NEWER version: 2.0.\n\n' +
          "You're about to replace it with an OLDER version 1.9 from Studio.\n\n" +
          'This is rarely what you want. Project files saved with the newer version may not load correctly in the older one. Continue only if you intentionally want to roll back (e.g. the newer build is buggy).\n\n' +
          COMMON,
      },
    ],
  ])('%s', (_title, r, s, expected) => {
    expect(pullConfirmation(r, source(s), 1)).toEqual(expected);
  });

  it('prints "?" for an absent version', () => {
    const c = pullConfirmation(row([[1, '2.0'], [2, null]]), source(null), 1);
    expect(c.acknowledgement).toBe('I want to replace 2.0 with the older ? on purpose.');
    const z = pullConfirmation(row([[1, null], [2, null]]), source(null), 1);
    expect(z.title).toBe('Reinstall Verb from Studio?');
    expect(z.message.startsWith('Both machines have version ?.')).toBe(true);
  });
});

describe('the confirmation on each face', () => {
  afterEach(() => vi.restoreAllMocks());
  const row = { name: 'Verb', versions: new Map([[2, '1.2']]) };

  it.each([
    ['darwin', '/Library/Audio/Plug-Ins/'],
    ['linux', '/usr/local/lib/vst3, /usr/local/lib/clap and /usr/local/lib/vst'],
  ] as const)('names the install folders of %s', (face, folders) => {
    pageOn(face);
    expect(pullConfirmation(row, source('1.2'), 1).message).toBe(
      'Installing Verb (v1.2) from Studio.\n\n' +
        `Files will be downloaded and installed to ${folders}. Admin password will be requested.\n\n` +
        "Make sure the plugin's license is activated on this machine — copying files alone does not activate a plugin.",
    );
  });
});
