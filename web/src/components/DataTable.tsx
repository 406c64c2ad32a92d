import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { translate } from '../i18n';
import { ContentWidths, measureCells } from './contentWidths';
import './DataTable.css';

export interface TableRow {
  key: string | number;
  cells: ReactNode[];
  open?: () => void;
}

interface TableProps {
  headers: string[];
  rows: TableRow[];
  empty: ReactNode;
}

// Lists up to this many rows draw every row; longer ones draw the rows in
// and near the view only (VirtualTable). Measured in WebKitGTK: a few
// hundred rows open as fast as a handful, thousands of rows in the document
// take seconds to open whatever the script does.
export const ALL_ROWS_LIMIT = 300;

export function DataTable(props: TableProps) {
  return props.rows.length > ALL_ROWS_LIMIT ? <VirtualTable {...props} /> : <FullTable {...props} />;
}

function TableHead({ headers, count }: { headers: string[]; count?: number }) {
  return (
    <thead role="rowgroup">
      <tr role="row" aria-rowindex={count === undefined ? undefined : 1}>
        {headers.map((header, index) => (
          <th key={index} role="columnheader">
            {translate(header)}
          </th>
        ))}
      </tr>
    </thead>
  );
}

function EmptyState({ rows, empty }: TableProps) {
  return rows.length === 0 ? <div className="empty-state">{typeof empty === 'string' ? translate(empty) : empty}</div> : null;
}

// The header row is laid out as a table of its own; the body rows are laid
// out one by one, their cells as wide as the header's (DataTable.css), so that a
// change in one row of a long list lays out that row alone. The rows are
// drawn in groups (RowGroups), each a row group of the table that is skipped
// while out of view: rows out of view are not laid out, and a change of the
// column widths restyles the groups and only the rows of the groups in view.
// The columns still size as a table's do: each header cell is told the
// widest content of its column in the body, and the header table
// distributes the width.
function FullTable({ headers, rows, empty }: TableProps) {
  const table = useRef<HTMLTableElement>(null);
  const [columns] = useState(() => new ColumnSizer());
  const [groups] = useState(() => new RowGroups());
  useLayoutEffect(() => columns.attach(table.current!), [columns]);
  // After every drawing of the table: the rows drawn in it.
  useLayoutEffect(() => columns.measureDrawn());

  return (
    <div className="table-wrap">
      {/* The roles keep the table's meaning whatever display the styles give its parts. */}
      <table className="data-table" role="table" ref={table}>
        <TableHead headers={headers} />
        {groups.split(rows).map((group) => (
          <tbody key={group.id} role="rowgroup" style={{ '--group-rows': group.rows.length } as CSSProperties}>
            {group.rows.map((row) => (
              <DataRow key={row.key} row={row} drawn={columns.drawn} />
            ))}
          </tbody>
        ))}
      </table>
      <EmptyState headers={headers} rows={rows} empty={empty} />
    </div>
  );
}

// Rows drawn beyond each edge of the view.
const OVERSCAN = 12;
// The height of a row (52px and its border) until a drawn row tells.
const ROW_HEIGHT = 53;

// A long list: a body as tall as all its rows, in which only the rows in and
// near the view are drawn, each placed at its position; scrolling draws the
// rows that come into view before the frame is painted. Every record is
// still reached by scrolling, in order. The row that last held the focus
// stays drawn wherever the view goes, with the rows before and after it, so
// that Tab and Shift+Tab move on to the next row, and so that the focus can
// come back to it (a record's dialog opened from it hands the focus back to
// it when it closes). Assistive technology is told the number of rows and
// each row's position. The columns are as wide as their widest content among
// all rows, drawn or not: text cells are measured with the font's metrics
// (ContentWidths), other cells once drawn.
function VirtualTable({ headers, rows, empty }: TableProps) {
  const table = useRef<HTMLTableElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const [contents] = useState(() => new ContentWidths());
  const [columns] = useState(() => new ColumnSizer(contents));
  const [height, setHeight] = useState(ROW_HEIGHT);
  const [range, setRange] = useState({ first: 0, last: OVERSCAN * 2 });
  const [focused, setFocused] = useState<TableRow['key'] | null>(null);

  const place = useCallback(
    () => {
      const element = body.current;
      if (!element) return;
      const box = element.getBoundingClientRect();
      const top = Math.max(0, -box.top);
      const bottom = Math.max(top, Math.min(box.height, window.innerHeight - box.top));
      const count = rows.length;
      const first = Math.min(count, Math.max(0, Math.floor(top / height) - OVERSCAN));
      const last = Math.min(count, Math.max(first, Math.ceil(bottom / height) + OVERSCAN));
      setRange((current) => {
        if (current.first === first && current.last === last) return current;
        return { first, last };
      });
    },
    [rows.length, height],
  );

  useLayoutEffect(() => columns.attach(table.current!), [columns]);
  // The view moves with any scrolling box around the table and with the
  // window's size.
  useLayoutEffect(() => {
    place();
    const moved = () => flushSync(place);
    document.addEventListener('scroll', moved, { capture: true, passive: true });
    window.addEventListener('resize', moved);
    return () => {
      document.removeEventListener('scroll', moved, { capture: true });
      window.removeEventListener('resize', moved);
    };
  }, [place]);

  // Where the row last focused is now; looked for only while there is one.
  const focusIndex = useMemo(() => {
    if (focused === null) return undefined;
    const at = rows.findIndex((row) => row.key === focused);
    return at < 0 ? undefined : at;
  }, [rows, focused]);
  // The rows in and near the view; the row last focused and its neighbours,
  // which Tab and Shift+Tab reach next, wherever the view is.
  const drawn: number[] = [];
  const last = Math.min(range.last, rows.length);
  const near = focusIndex === undefined ? [] : [focusIndex - 1, focusIndex, focusIndex + 1].filter((at) => at >= 0 && at < rows.length);
  for (const at of near) if (at < range.first) drawn.push(at);
  for (let index = range.first; index < last; index++) drawn.push(index);
  for (const at of near) if (at >= last) drawn.push(at);

  // After every drawing: the row height, and the columns' widths for the
  // rows as they are now.
  useLayoutEffect(() => {
    const row = body.current?.querySelector<HTMLTableRowElement>(':scope > tr');
    const measured = row ? row.getBoundingClientRect().height : 0;
    if (measured > 0 && Math.abs(measured - height) > 0.5) setHeight(measured);
    columns.measureContent(rows, drawnRows(body.current, rows));
  });

  const index = (element: EventTarget | null) => {
    const row = element instanceof Element ? element.closest('tr[aria-rowindex]') : null;
    return row ? Number(row.getAttribute('aria-rowindex')) - 2 : -1;
  };

  return (
    <div className="table-wrap">
      <table className="data-table" role="table" aria-rowcount={rows.length + 1} ref={table}>
        <TableHead headers={headers} count={rows.length + 1} />
        <tbody
          role="rowgroup"
          className="virtual-rows"
          ref={body}
          style={{ height: rows.length * height }}
          onFocus={(event) => {
            const at = index(event.target);
            setFocused(at >= 0 ? rows[at].key : null);
          }}
        >
          {drawn.map((at) => (
            <DataRow key={rows[at].key} row={rows[at]} index={at} top={at * height} />
          ))}
        </tbody>
      </table>
      <EmptyState headers={headers} rows={rows} empty={empty} />
    </div>
  );
}

// The drawn rows of a virtual table's body, each with its table row.
function drawnRows(body: HTMLTableSectionElement | null, rows: TableRow[]) {
  const drawn = new Map<TableRow, HTMLTableRowElement>();
  if (!body) return drawn;
  for (const element of Array.from(body.children) as HTMLTableRowElement[]) {
    const row = rows[Number(element.getAttribute('aria-rowindex')) - 2];
    if (row) drawn.set(row, element);
  }
  return drawn;
}

// About this many rows make a group when a list is first drawn.
const GROUP_ROWS = 50;

// Splits a table's rows into groups that keep their rows from one drawing to
// the next: a row that moves to another group is drawn anew. Each row stays
// in its group while the groups remain runs of the list in its order and no
// group grows past twice the first size; a row new to the list joins the
// group of the row before it (at the top of the list, of the row after it).
// A group that grows too large, or whose rows no longer follow each other,
// goes on in a new group.
export class RowGroups {
  private groupOf = new Map<TableRow['key'], number>();
  private next = 0;

  split(rows: TableRow[]) {
    const kept = rows.map((row) => this.groupOf.get(row.key));
    let previous: number | undefined;
    kept.forEach((group, index) => (group === undefined ? (kept[index] = previous) : (previous = group)));
    let following: number | undefined;
    for (let index = kept.length - 1; index >= 0; index--) {
      if (kept[index] === undefined) kept[index] = following;
      else following = kept[index];
    }

    const groups: { id: number; rows: TableRow[] }[] = [];
    const started = new Set<number>();
    let current: { id: number; rows: TableRow[] } | null = null;
    rows.forEach((row, index) => {
      const wanted = kept[index];
      const room = wanted === undefined ? GROUP_ROWS : 2 * GROUP_ROWS;
      if (current && (wanted === undefined || wanted === current.id || started.has(wanted)) && current.rows.length < room) {
        current.rows.push(row);
        return;
      }
      const id = wanted !== undefined && !started.has(wanted) ? wanted : this.next++;
      current = { id, rows: [row] };
      started.add(id);
      groups.push(current);
    });
    this.groupOf = new Map(groups.flatMap((group) => group.rows.map((row) => [row.key, group.id] as const)));
    return groups;
  }
}

// A row is drawn again only when it is handed a new row object (or moves):
// lists that keep the row objects of unchanged records redraw just the
// changed rows. A row of a virtual table carries its position.
const DataRow = memo(function DataRow({
  row,
  drawn,
  index,
  top,
}: {
  row: TableRow;
  drawn?: (row: HTMLTableRowElement) => void;
  index?: number;
  top?: number;
}) {
  const element = useRef<HTMLTableRowElement>(null);
  useLayoutEffect(() => drawn?.(element.current!));
  return (
    <tr role="row" ref={element} aria-rowindex={index === undefined ? undefined : index + 2} style={top === undefined ? undefined : { top }}>
      {row.cells.map((cell, column) => (
        <td key={column} role="cell">
          {column === 0 && row.open ? (
            <button type="button" className="record-link" onClick={row.open}>
              {cell}
            </button>
          ) : (
            cell
          )}
        </td>
      ))}
    </tr>
  );
});

const px = (width: number) => `${width}px`;

// Sets a custom property only when its value changes; tells whether it did.
function setProperty(element: HTMLElement, name: string, value: string) {
  if (element.style.getPropertyValue(name) === value) return false;
  element.style.setProperty(name, value);
  return true;
}

let sizedTables = 0;

// Keeps a data table's columns as wide as their widest content.
//  - Each body row's cells are measured at their natural width when the row
//    is drawn; the widths are kept with the row element, so a refresh
//    measures only the rows it drew again.
//  - Each header cell carries the widest body content of its column
//    (--column-content); the table is at least as wide as the header needs
//    at its narrowest.
//  - The body cells take the header cells' widths (--column-1, --column-2,
//    ... on the table, handed to the cells by a style sheet of the table's
//    own), again whenever the header's layout changes (window size, fonts).
// A new width restyles the table's row groups and only the rows of the
// groups in view; the least width is a property the rows do not inherit.
class ColumnSizer {
  // With content widths (a virtual table): the widest content of each column
  // comes from them, for the rows last handed to measureContent.
  constructor(private contents?: ContentWidths) {}
  private content: { rows: TableRow[]; drawn: Map<TableRow, HTMLTableRowElement> } | null = null;
  private fitted = false;
  private table: HTMLTableElement | null = null;
  private sheet: HTMLStyleElement | null = null;
  private drawnRows = new Set<HTMLTableRowElement>();
  private widths = new WeakMap<HTMLTableRowElement, number[]>();
  // Rows drawn while the table was not displayed, so not measured yet.
  private unmeasured = false;
  // The body rows at the last measuring.
  private rowCount = -1;
  private observer: ResizeObserver | null = null;
  private paused = false;

  drawn = (row: HTMLTableRowElement) => {
    this.drawnRows.add(row);
  };

  attach(table: HTMLTableElement) {
    this.table = table;
    const id = String(++sizedTables);
    table.dataset.columns = id;
    const sheet = document.createElement('style');
    sheet.dataset.columnsOf = id;
    document.head.appendChild(sheet);
    this.sheet = sheet;
    const remeasure = () => this.measureRows(this.bodyRows());
    // The header's cells change size when the window does, when fonts load,
    // and when the table is first displayed (a dialog's table is drawn
    // before the dialog opens).
    if (typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver(() => {
        if (this.unmeasured) remeasure();
        else if (this.fit(false)) this.pause();
      });
      this.observer = observer;
      this.observe();
    }
    const fonts = document.fonts;
    const fontsLoaded = () => {
      this.contents?.reset();
      remeasure();
    };
    fonts?.addEventListener('loadingdone', fontsLoaded);
    return () => {
      this.observer?.disconnect();
      this.observer = null;
      fonts?.removeEventListener('loadingdone', fontsLoaded);
      sheet.remove();
      this.sheet = null;
      this.table = null;
    };
  }

  // Rows that left the body (a search, a filter, a record gone) are measured
  // by their absence: the count tells, since every row that comes is drawn.
  measureDrawn() {
    const count = this.table ? Array.from(this.table.tBodies).reduce((sum, group) => sum + group.children.length, 0) : 0;
    if (this.drawnRows.size === 0 && count === this.rowCount) return;
    this.rowCount = count;
    const rows = Array.from(this.drawnRows);
    this.drawnRows.clear();
    this.measureRows(rows);
  }

  private measureRows(rows: HTMLTableRowElement[]) {
    const measured = this.measure(rows);
    if (this.fit() || measured) this.pause();
  }

  // A virtual table's rows, after each drawing. The header is fitted again
  // only when a column's widest content changed.
  measureContent(rows: TableRow[], drawn: Map<TableRow, HTMLTableRowElement>) {
    this.content = { rows, drawn };
    const measured = this.measure([]);
    if (!measured && this.fitted) return;
    if (this.fit() || measured) this.pause();
  }

  private observe() {
    this.paused = false;
    if (!this.observer || !this.table) return;
    for (const cell of this.headerCells()) this.observer.observe(cell);
  }

  // A change made here resizes the header's cells: they are observed afresh
  // from the next frame, which follows that change, so that the observer
  // neither reports a resize loop nor runs the frame's layout steps once
  // more (over every row of a long list) for a size that is already fitted.
  private pause() {
    if (!this.observer || this.paused) return;
    this.paused = true;
    this.observer.disconnect();
    requestAnimationFrame(() => this.observe());
  }

  private bodyRows() {
    return Array.from(this.table!.querySelectorAll<HTMLTableRowElement>(':scope > tbody > tr'));
  }

  private headerCells() {
    return Array.from(this.table!.querySelectorAll<HTMLElement>(':scope > thead > tr > th'));
  }

  private displayed() {
    return this.table !== null && this.table.getClientRects().length > 0;
  }

  // Measures `rows` and hands each header cell the widest content of its
  // column in the body. Tells whether a header cell's width changed.
  private measure(rows: HTMLTableRowElement[]) {
    const table = this.table;
    if (!table) return false;
    if (!this.displayed()) {
      this.unmeasured = true;
      return false;
    }
    this.unmeasured = false;
    const header = this.headerCells();
    let widest: number[];
    if (this.contents) {
      const found = this.content && this.contents.widest(this.content.rows, this.content.drawn, table, header.length);
      if (!found) return false;
      widest = found;
    } else {
      const drawn = rows.filter((row) => row.parentNode?.parentNode === table);
      measureCells(table, drawn).forEach((widths, index) => this.widths.set(drawn[index], widths));
      widest = header.map(() => 0);
      for (const row of this.bodyRows()) {
        const widths = this.widths.get(row);
        if (!widths) continue;
        for (let column = 0; column < widest.length && column < widths.length; column++) {
          if (widths[column] > widest[column]) widest[column] = widths[column];
        }
      }
    }
    let changed = false;
    header.forEach((cell, column) => {
      changed = setProperty(cell, '--column-content', px(widest[column])) || changed;
    });
    return changed;
  }

  // Lays the body cells out on the header's columns. Tells whether the
  // table's least width changed. Unless `measured`, the header is taken as
  // it is when its columns are as wide as the body cells already are: the
  // header's cells were resized by the last fitting itself (a change of
  // their content widths), and measuring its least width again would lay
  // the table out once more for nothing.
  private fit(measured = true) {
    const table = this.table;
    const sheet = this.sheet;
    if (!table || !sheet || !this.displayed()) return false;
    const header = this.headerCells();
    const widths = () => header.map((cell) => px(cell.getBoundingClientRect().width));
    if (!measured && widths().every((width, column) => table.style.getPropertyValue(`--column-${column + 1}`) === width)) {
      return false;
    }
    const head = table.querySelector<HTMLElement>(':scope > thead')!;
    head.classList.add('sizing');
    const least = head.getBoundingClientRect().width;
    head.classList.remove('sizing');
    const changed = setProperty(table, '--data-table-min', px(least));
    widths().forEach((width, column) => setProperty(table, `--column-${column + 1}`, width));
    // Each body cell takes its column's width.
    const scope = `.table-wrap > .data-table[data-columns="${table.dataset.columns}"] > tbody > tr > td`;
    const rules = header.map((_, column) => `${scope}:nth-child(${column + 1}) { width: var(--column-${column + 1}); }`).join('\n');
    if (sheet.textContent !== rules) sheet.textContent = rules;
    this.fitted = true;
    return changed;
  }
}
