// The arithmetic of a data table's layout, apart from the page: which rows a
// long list draws for the part of it in view, and how the rows of a list
// drawn whole are kept in groups from one drawing to the next.
import type { TableRow } from './DataTable';

// A row's position as a long list tells it (aria-rowindex): 1 for the
// header row, 2 for the row at index 0 of the list.
export const rowPosition = (index: number) => index + 2;
export const rowIndex = (position: number) => position - 2;

// Rows drawn beyond each edge of the view.
export const OVERSCAN = 12;

// The rows from `first` up to `last` (not included).
export interface RowRange {
  first: number;
  last: number;
}

// The rows a long list draws while its body's box is `body` (its top
// relative to the top of the view) in a view `viewHeight` high: those of its
// `count` rows, each `rowHeight` high, that are in the view or within
// OVERSCAN rows of it.
export function rowsNearView(body: { top: number; height: number }, viewHeight: number, rowHeight: number, count: number): RowRange {
  const top = Math.max(0, -body.top);
  const bottom = Math.max(top, Math.min(body.height, viewHeight - body.top));
  const first = Math.min(count, Math.max(0, Math.floor(top / rowHeight) - OVERSCAN));
  const last = Math.min(count, Math.max(first, Math.ceil(bottom / rowHeight) + OVERSCAN));
  return { first, last };
}

// The rows to draw, in list order: those of `range` that the list still has,
// and the row at `focused` with the rows before and after it, which Tab and
// Shift+Tab reach next, wherever the range is.
export function rowsToDraw(range: RowRange, count: number, focused?: number): number[] {
  const last = Math.min(range.last, count);
  const near = focused === undefined ? [] : [focused - 1, focused, focused + 1].filter((at) => at >= 0 && at < count);
  const drawn: number[] = near.filter((at) => at < range.first);
  for (let index = range.first; index < last; index++) drawn.push(index);
  for (const at of near) if (at >= last) drawn.push(at);
  return drawn;
}

// A run of a table's rows drawn as one row group; `id` stays with the group
// from one drawing to the next.
export interface RowGroup {
  id: number;
  rows: TableRow[];
}

// The groups of a table's rows, and the id the next new group takes.
export interface Grouping {
  groups: RowGroup[];
  next: number;
}

export const noGroups: Grouping = { groups: [], next: 0 };

// About this many rows make a group when a list is first drawn.
export const GROUP_ROWS = 50;

// Splits `rows` into groups that keep their rows from the `previous`
// grouping, so that a row moved to another group (and drawn anew) is the
// exception. Each row stays in its group while the groups remain runs of the
// list in its order and no group grows past twice the first size; a row new
// to the list joins the group of the row before it (at the top of the list,
// of the row after it). A group that grows too large, or whose rows no
// longer follow each other, goes on in a new group.
export function groupRows(rows: TableRow[], previous: Grouping): Grouping {
  const groupOf = new Map(previous.groups.flatMap((group) => group.rows.map((row) => [row.key, group.id] as const)));
  const kept = rows.map((row) => groupOf.get(row.key));
  let before: number | undefined;
  kept.forEach((group, index) => (group === undefined ? (kept[index] = before) : (before = group)));
  let after: number | undefined;
  for (let index = kept.length - 1; index >= 0; index--) {
    if (kept[index] === undefined) kept[index] = after;
    else after = kept[index];
  }

  let next = previous.next;
  const groups: RowGroup[] = [];
  const started = new Set<number>();
  let current: RowGroup | null = null;
  rows.forEach((row, index) => {
    const wanted = kept[index];
    const room = wanted === undefined ? GROUP_ROWS : 2 * GROUP_ROWS;
    if (current && (wanted === undefined || wanted === current.id || started.has(wanted)) && current.rows.length < room) {
      current.rows.push(row);
      return;
    }
    const id = wanted !== undefined && !started.has(wanted) ? wanted : next++;
    current = { id, rows: [row] };
    started.add(id);
    groups.push(current);
  });
  return { groups, next };
}
