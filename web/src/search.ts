// How the interface compares texts when it searches records: every search
// box, list and picker folds the typed text and the record's texts alike.

// A text folded for a search: lower-cased by Unicode's own mapping, which is
// the same whatever language the machine runs in, so a search finds the same
// records on every machine. Lower-casing by locale would, under a Turkish
// one, turn I into a dotless ı: "ian" would no longer find "IAN".
export function searchFold(text: string): string {
  return text.toLowerCase();
}

type Searchable = { id: number; name?: unknown; email?: unknown; phone?: unknown };

const memberText = (value: unknown) => (typeof value === 'string' ? value : '');

// What a record picker offers: the first `limit` records (in their order)
// whose name, email or phone contains the search text, trimmed, ignoring
// case; an empty search lists the first `limit`.
export function pickerMatches<T extends Searchable>(records: readonly T[], search: string, limit = 8): T[] {
  const needle = searchFold(search.trim());
  const found: T[] = [];
  for (const record of records) {
    if (found.length >= limit) break;
    const texts = [record.name, record.email, record.phone].map(memberText);
    if (!needle || texts.some((value) => searchFold(value).includes(needle))) found.push(record);
  }
  return found;
}
