// What a search compares: the text lower-cased, without the invisible marks: the format
// characters (zero-width spaces and joiners, direction marks, soft hyphens: Unicode's category
// Cf) and every other character Unicode tells renderers to leave unseen (Default_Ignorable_Code_Point:
// the combining grapheme joiner, variation selectors, Hangul fillers), so a name that holds one
// is found by the name as it looks, and a query that holds one still finds it.

const INVISIBLE_MARKS = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu;

export function searchText(text: string): string {
  return text.toLowerCase().replace(INVISIBLE_MARKS, '');
}
