import { memo, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { translate } from '../i18n';

export interface TableRow {
  key: string | number;
  cells: ReactNode[];
  open?: () => void;
}

// The header row is laid out as a table of its own; the body rows are laid
// out one by one, their cells as wide as the header's (styles.css), so that a
// change in one row of a long list lays out that row alone. The rows are
// drawn in groups (RowGroups), each a row group of the table that is skipped
// while out of view: rows out of view are not laid out, and a change of the
// column widths restyles the groups and only the rows of the groups in view.
// The columns still size as a table's do: each header cell is told the
// widest content of its column in the body, and the header table
// distributes the width.
export function DataTable({ headers, rows, empty }: { headers: string[]; rows: TableRow[]; empty: ReactNode }) {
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
        <thead role="rowgroup">
          <tr role="row">
            {headers.map((header, index) => (
              <th key={index} role="columnheader">
                {translate(header)}
              </th>
            ))}
          </tr>
        </thead>
        {groups.split(rows).map((group) => (
          <tbody key={group.id} role="rowgroup" style={{ '--group-rows': group.rows.length } as CSSProperties}>
            {group.rows.map((row) => (
              <DataRow key={row.key} row={row} drawn={columns.drawn} />
            ))}
          </tbody>
        ))}
      </table>
      {rows.length === 0 && <div className="empty-state">{typeof empty === 'string' ? translate(empty) : empty}</div>}
    </div>
  );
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

// A row is drawn again only when it is handed a new row object: lists that
// keep the row objects of unchanged records redraw just the changed rows.
const DataRow = memo(function DataRow({ row, drawn }: { row: TableRow; drawn: (row: HTMLTableRowElement) => void }) {
  const element = useRef<HTMLTableRowElement>(null);
  useLayoutEffect(() => drawn(element.current!));
  return (
    <tr role="row" ref={element}>
      {row.cells.map((cell, index) => (
        <td key={index} role="cell">
          {index === 0 && row.open ? (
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
    fonts?.addEventListener('loadingdone', remeasure);
    return () => {
      this.observer?.disconnect();
      this.observer = null;
      fonts?.removeEventListener('loadingdone', remeasure);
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
    const drawn = rows.filter((row) => row.parentNode?.parentNode === table);
    if (drawn.length > 0) {
      // The rows are measured in a copy beside the table: laying the copy
      // out leaves the table's thousands of rows as they are.
      const sizer = document.createElement('table');
      sizer.className = 'data-table table-sizer';
      sizer.setAttribute('aria-hidden', 'true');
      const copies = sizer.appendChild(document.createElement('tbody'));
      for (const row of drawn) copies.appendChild(row.cloneNode(true));
      table.after(sizer);
      drawn.forEach((row, index) => {
        this.widths.set(row, Array.from(copies.children[index].children, (cell) => cell.getBoundingClientRect().width));
      });
      sizer.remove();
    }

    const header = this.headerCells();
    const widest = header.map(() => 0);
    for (const row of this.bodyRows()) {
      const widths = this.widths.get(row);
      if (!widths) continue;
      for (let column = 0; column < widest.length && column < widths.length; column++) {
        if (widths[column] > widest[column]) widest[column] = widths[column];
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
    return changed;
  }
}

export function CrmNotice({ message }: { message: string }) {
  if (!message) return null;
  return (
    <p className="crm-notice" role="status">
      {message}
    </p>
  );
}
