import { describe, expect, it } from 'vitest';
import type { TableRow } from './DataTable';
import { groupRows, noGroups, rowsNearView, rowsToDraw, type Grouping, type RowGroup } from './tableLayout';

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, index) => from + index);

describe('rowsNearView', () => {
  // A list of 1,000 rows 50 high (a body 50,000 high) in a view 800 high,
  // twelve rows drawn beyond each edge of the view: the body's top relative
  // to the view's, and the rows drawn.
  it.each([
    ['at the top of the view', 0, 1000, [0, 28]],
    ['scrolled by whole rows', -10000, 1000, [188, 228]],
    ['scrolled by half a row', -10025, 1000, [188, 229]],
    ['scrolled to its end', -49500, 1000, [978, 1000]],
    ['below the view', 900, 1000, [0, 12]],
    ['scrolled past', -60000, 1000, [1000, 1000]],
    ['shorter than the view', 0, 5, [0, 5]],
    ['empty', 0, 0, [0, 0]],
  ])('a body %s', (_, top, count, [first, last]) => {
    expect(rowsNearView({ top, height: count * 50 }, 800, 50, count)).toEqual({ first, last });
  });
});

describe('rowsToDraw', () => {
  // Rows 10 to 14 near the view of a list of 100 rows; the row last focused.
  it.each<[string, number | undefined, number, number[]]>([
    ['no row focused', undefined, 100, range(10, 15)],
    ['a row near the view focused', 12, 100, range(10, 15)],
    ['the row before the first focused', 9, 100, range(8, 15)],
    ['the row after the last focused', 15, 100, range(10, 17)],
    ['a row far above focused', 3, 100, [2, 3, 4, ...range(10, 15)]],
    ['a row far below focused', 50, 100, [...range(10, 15), 49, 50, 51]],
    ['the first row focused', 0, 100, [0, 1, ...range(10, 15)]],
    ['the last row focused', 99, 100, [...range(10, 15), 98, 99]],
    ['the list shorter than the range', undefined, 12, [10, 11]],
    ['the list shorter than the range, a row focused', 4, 12, [3, 4, 5, 10, 11]],
    ['the list ended before the range', 5, 8, [4, 5, 6]],
  ])('with %s', (_, focused, count, drawn) => {
    expect(rowsToDraw({ first: 10, last: 15 }, count, focused)).toEqual(drawn);
  });
});

describe('groupRows', () => {
  const rows = (keys: number[]): TableRow[] => keys.map((key) => ({ key, cells: [String(key)] }));
  // Groups each list after the last, as a table does from one drawing to the next.
  const splitter = () => {
    let last: Grouping = noGroups;
    return (list: TableRow[]) => (last = groupRows(list, last)).groups;
  };
  // The group of each row, by key; and that the groups are distinct runs.
  const groupOf = (groups: RowGroup[]) => {
    expect(new Set(groups.map((group) => group.id)).size).toBe(groups.length);
    return new Map(groups.flatMap((group) => group.rows.map((row) => [row.key, group.id] as const)));
  };

  it('splits a long list into groups of fifty rows', () => {
    expect(groupRows(rows(range(0, 120)), noGroups).groups.map((group) => group.rows.length)).toEqual([50, 50, 20]);
  });

  // Each case: the keys after the change, and the row of the list before
  // whose group a row new to the list joins.
  it.each([
    ['a row added at the top', [-1, ...range(0, 250)], 0],
    ['a row added in a group', [...range(0, 121), 1000, ...range(121, 250)], 120],
    ['a row added at the end', [...range(0, 250), 1000], 249],
    ['rows removed', range(0, 250).filter((key) => key % 7 !== 0), null],
  ])('keeps every row in its group after %s', (_, keys, neighbour) => {
    const split = splitter();
    const before = groupOf(split(rows(range(0, 250))));
    const after = groupOf(split(rows(keys)));
    const kept = keys.filter((key) => before.has(key));
    expect(kept.map((key) => after.get(key))).toEqual(kept.map((key) => before.get(key)));
    for (const key of keys.filter((key) => !before.has(key))) expect(after.get(key)).toBe(before.get(neighbour!));
  });

  it('goes on in a new group where a group grows past twice its first size', () => {
    const split = splitter();
    const before = groupOf(split(rows(range(0, 250))));
    const after = groupOf(split(rows([...range(0, 50), ...range(1000, 1200), ...range(50, 250)])));
    // The first group takes 100 rows; the rest of the new rows go on in a new one.
    expect(after.get(1049)).toBe(before.get(0));
    expect(after.get(1050)).not.toBe(before.get(0));
    expect(range(0, 250).map((key) => after.get(key))).toEqual(range(0, 250).map((key) => before.get(key)));
  });

  it('starts a new group where the rows of a group no longer follow each other', () => {
    const split = splitter();
    split(rows(range(0, 250)));
    // Sorted anew: the even rows, then the odd ones.
    const order = [...range(0, 250).filter((key) => key % 2 === 0), ...range(0, 250).filter((key) => key % 2 === 1)];
    const sorted = split(rows(order));
    groupOf(sorted);
    expect(sorted.every((group) => group.rows.length <= 100)).toBe(true);
    expect(sorted.flatMap((group) => group.rows.map((row) => row.key))).toEqual(order);
  });
});
