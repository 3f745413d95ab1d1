// Orders two version texts such as "1.10.2", "2.0-beta" or "3_1+build7". Only the sign of the
// result is meaningful: negative when a is older than b, zero when equal, positive when newer.

interface VersionPart {
  num: number;
  suffix: string;
}

function splitVersion(version: string): VersionPart[] {
  return version.split(/[._+-]/).map((part) => {
    const digits = /^[0-9]*/.exec(part)![0];
    return {
      num: digits === '' ? 0 : parseInt(digits, 10),
      suffix: part.slice(digits.length).toLowerCase(),
    };
  });
}

const MISSING_PART: VersionPart = { num: 0, suffix: '' };

export function compareVersions(a: string | null | undefined, b: string | null | undefined): number {
  const aEmpty = a == null || a === '';
  const bEmpty = b == null || b === '';
  if (aEmpty && bEmpty) return 0;
  if (aEmpty) return -1;
  if (bEmpty) return 1;

  const left = splitVersion(a);
  const right = splitVersion(b);
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i++) {
    const x = left[i] ?? MISSING_PART;
    const y = right[i] ?? MISSING_PART;
    if (x.num !== y.num) return x.num - y.num;
    if (x.suffix !== y.suffix) return x.suffix < y.suffix ? -1 : 1;
  }
  return 0;
}
