import { memo, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { translate } from '../i18n';

export interface TableRow {
  key: string | number;
  cells: ReactNode[];
  open?: () => void;
}

// The header row is laid out as a table of its own; the body rows are laid
// out one by one, their cells as wide as the header's (styles.css), so that a
// change in one row of a long list lays out that row alone, and rows out of
// view are not laid out at all. The columns still size as a table's do: each
// header cell is told the widest content of its column in the body, and the
// header table distributes the width.
export function DataTable({ headers, rows, empty }: { headers: string[]; rows: TableRow[]; empty: ReactNode }) {
  const table = useRef<HTMLTableElement>(null);
  const [columns] = useState(() => new ColumnSizer());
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
        <tbody role="rowgroup">
          {rows.map((row) => (
            <DataRow key={row.key} row={row} drawn={columns.drawn} />
          ))}
        </tbody>
      </table>
      {rows.length === 0 && <div className="empty-state">{typeof empty === 'string' ? translate(empty) : empty}</div>}
    </div>
  );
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
//  - The body cells take the header cells' widths, again whenever the
//    header's layout changes (window size, fonts).
// Nothing that every body row inherits changes with the widths: the widths
// reach the body cells through a style sheet of the table's own, whose rules
// match the cells themselves. A new width so restyles and lays out the rows
// in view, and a row out of view when it comes into view; an inherited value
// on the table would restyle and lay out every row of the list.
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
    const remeasure = () => this.measureRows(Array.from(this.body().children) as HTMLTableRowElement[]);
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
    const count = this.table ? this.body().children.length : 0;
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

  private body() {
    return this.table!.querySelector(':scope > tbody')!;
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
    const body = this.body();
    const drawn = rows.filter((row) => row.parentNode === body);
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
    for (const row of Array.from(body.children)) {
      const widths = this.widths.get(row as HTMLTableRowElement);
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
    const scope = `.table-wrap > .data-table[data-columns="${table.dataset.columns}"] > tbody > tr > td`;
    const rules = () =>
      this.headerCells()
        .map((cell, column) => `${scope}:nth-child(${column + 1}) { width: ${px(cell.getBoundingClientRect().width)}; }`)
        .join('\n');
    if (!measured && sheet.textContent === rules()) return false;
    const head = table.querySelector<HTMLElement>(':scope > thead')!;
    head.classList.add('sizing');
    const least = head.getBoundingClientRect().width;
    head.classList.remove('sizing');
    const changed = setProperty(table, '--data-table-min', px(least));
    const columns = rules();
    if (sheet.textContent !== columns) sheet.textContent = columns;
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
