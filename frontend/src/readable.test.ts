import { describe, expect, it } from 'vitest';
import { READABLE_LENGTH, readable } from './readable';

describe('readable', () => {
  const long = 'x'.repeat(10 * 1024 * 1024);
  it.each([
    ['a short text', 'Sync error', 10, 'Sync error'],
    ['a text of the limit itself', 'abcde', 5, 'abcde'],
    ['a longer text', 'abcdefg', 5, 'abcd…'],
    ['a cut inside a character of two units', 'abc😀def', 5, 'abc…'],
  ])('keeps %s within the limit', (_, text, limit, shown) => {
    expect(readable(text, limit)).toBe(shown);
  });

  it('shows ten megabytes as its first few thousand characters', () => {
    const shown = readable(long);
    expect(shown).toHaveLength(READABLE_LENGTH);
    expect(shown.endsWith('x…')).toBe(true);
  });
});
