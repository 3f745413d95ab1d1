import { describe, expect, it } from 'vitest';
import { compareVersions } from './compareVersions';
import { formatBytes } from './formatBytes';

describe('compareVersions', () => {
  it.each<[string | null | undefined, string | null | undefined, -1 | 0 | 1]>([
    [null, null, 0],
    ['', undefined, 0],
    ['', '1.0', -1],
    [null, '0', -1],
    ['1.0', null, 1],
    ['1.0', '1.0.0', 0],
    ['1.0.0', '1.0', 0],
    ['1.10', '1.9', 1],
    ['2.1', '2.10', -1],
    ['1.0-beta', '1.0', 1],
    ['1.0', '1.0-beta', -1],
    // Suffixes compare as text, so a number inside one does not count as a number.
    ['1.0b2', '1.0b10', 1],
    ['1.0a', '1.0b', -1],
    ['1.0B', '1.0b', 0],
    ['v2', 'v10', 1],
    ['v2', 'w1', -1],
    ['3_1+2', '3.1.2', 0],
    ['3_1+build7', '3.1.0.7', 1],
    ['1.2.3', '1.2.4', -1],
    ['10', '9.99.99', 1],
    ['1..2', '1.0.2', 0],
  ])('compareVersions(%j, %j) has the sign %d', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [3 * 1073741824 + 536870912, '3.50 GB'],
  ])('formatBytes(%d) is %j', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});
