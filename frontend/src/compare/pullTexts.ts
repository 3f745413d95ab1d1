// The words of a pull: the pull button's tooltip and the confirmation that precedes a pull.
import { platformWords } from '../platform';
import type { CompareRow } from './buildCompareRows';
import { compareVersions } from './compareVersions';
import type { PullSource } from './findPullSource';

const orUnknown = (v: string | null | undefined) => (v == null || v === '' ? '?' : v);

/** The tooltip of the pull button in this computer's column. */
export function pullTooltip(source: PullSource, localVersion: string | null | undefined, hasLocal: boolean): string {
  const m = source.machineName;
  if (!hasLocal) return `Pull from ${m}`;
  const order = compareVersions(source.version, localVersion);
  if (order > 0) return `Update from ${m}` + (source.version ? ` (${source.version})` : '');
  if (order === 0) return `Reinstall from ${m}`;
  return `Downgrade to ${orUnknown(source.version)} from ${m}`;
}

export interface PullConfirmation {
  title: string;
  confirmText: string;
  message: string;
  danger: boolean;
  acknowledgement?: string;
}

/** The two paragraphs that end every confirmation; the first names this system's install folders. */
function commonParagraphs(): string[] {
  return [
    `Files will be downloaded and installed to ${platformWords().installFolders}. Admin password will be requested.`,
    "Make sure the plugin's license is activated on this machine — copying files alone does not activate a plugin.",
  ];
}

export function pullConfirmation(
  row: Pick<CompareRow, 'name' | 'versions'>,
  source: PullSource,
  currentMachineId: number,
): PullConfirmation {
  const name = row.name;
  const m = source.machineName;
  const s = orUnknown(source.version);
  const build = (c: Omit<PullConfirmation, 'message'> & { paragraphs: string[] }): PullConfirmation => {
    const { paragraphs, ...rest } = c;
    return { ...rest, message: [...paragraphs, ...commonParagraphs()].join('\n\n') };
  };

  if (!row.versions.has(currentMachineId)) {
    return build({
      title: `Pull ${name} from ${m}?`,
      confirmText: 'Pull',
      danger: false,
      paragraphs: [`Installing ${name}` + (source.version ? ` (v${source.version})` : '') + ` from ${m}.`],
    });
  }
  const local = row.versions.get(currentMachineId) ?? null;
  const v = orUnknown(local);
  const order = compareVersions(source.version, local);
  if (order > 0) {
    return build({
      title: `Update ${name} from ${m}?`,
      confirmText: 'Update',
      danger: false,
      paragraphs: [`Replacing current version ${v} with newer ${s} from ${m}.`],
    });
  }
  if (order === 0) {
    return build({
      title: `Reinstall ${name} from ${m}?`,
      confirmText: 'Reinstall',
      danger: false,
      paragraphs: [
        `Both machines have version ${v}. Files will be replaced with the copy from ${m}.`,
        'This is usually safe — useful if your local files got corrupted or you want to make sure both machines have identical bytes.',
      ],
    });
  }
  return build({
    title: `Downgrade ${name}?`,
    confirmText: 'Downgrade',
    danger: true,
    acknowledgement: `I want to replace ${local == null || local === '' ? 'current' : local} with the older ${s} on purpose.`,
    paragraphs: [
      `⚠ Your machine already has a NEWER version: ${v}.`,
      `You're about to replace it with an OLDER version ${s} from ${m}.`,
      'This is rarely what you want. Project files saved with the newer version may not load correctly in the older one. Continue only if you intentionally want to roll back (e.g. the newer build is buggy).',
    ],
  });
}
