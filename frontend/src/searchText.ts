// What a search compares: the text lower-cased, without the invisible format characters
// (zero-width spaces and joiners, direction marks, soft hyphens: Unicode's category Cf), so a
// name that holds one is found by the name as it looks, and a query that holds one still finds it.

const FORMAT_CHARACTERS = /\p{Cf}/gu;

export function searchText(text: string): string {
  return text.toLowerCase().replace(FORMAT_CHARACTERS, '');
}
