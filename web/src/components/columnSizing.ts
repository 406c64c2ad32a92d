// The columns of a data table as wide as their widest content, as a table's
// own layout would make them, while its body rows are laid out one by one
// (DataTable.css): each header cell is told the widest content of its column
// (--column-content) and the header, a table of its own, shares out the
// width; the body rows then take the header cells' widths as their columns
// (--column-widths on the table, one length per column).
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { ContentWidths, measureCells } from './contentWidths';
import type { TableRow } from './DataTable';
import { rowIndex } from './tableLayout';

// The widest content of each of a table's `columns` among `rows`, of which
// `drawn` are in the page; null while it cannot be told yet. Widths are kept
// per row object, so that a refresh measures only the rows it hands anew.
export interface ColumnContent {
  widest(rows: TableRow[], drawn: Map<TableRow, HTMLTableRowElement>, table: HTMLTableElement, columns: number): number[] | null;
  // Fonts changed: everything is measured again.
  reset(): void;
}

// How a table draws its rows: which of them are in the page, and how their
// content is measured.
export interface RowDrawing {
  content: () => ColumnContent;
  drawn: (table: HTMLTableElement, rows: TableRow[]) => Map<TableRow, HTMLTableRowElement>;
}

// Every row drawn, in list order: each row's cells are measured in the page
// once per row object.
export const everyRowDrawn: RowDrawing = {
  content: () => {
    let widths = new WeakMap<TableRow, number[]>();
    return {
      widest(rows, drawn, table, columns) {
        const unmeasured = rows.filter((row) => !widths.has(row) && drawn.has(row));
        measureCells(
          table,
          unmeasured.map((row) => drawn.get(row)!),
        ).forEach((measured, index) => widths.set(unmeasured[index], measured));
        const widest = new Array<number>(columns).fill(0);
        for (const row of rows) {
          const measured = widths.get(row);
          if (!measured) continue;
          for (let column = 0; column < columns && column < measured.length; column++) {
            if (measured[column] > widest[column]) widest[column] = measured[column];
          }
        }
        return widest;
      },
      reset() {
        widths = new WeakMap();
      },
    };
  },
  drawn: (table, rows) => {
    const drawn = new Map<TableRow, HTMLTableRowElement>();
    table.querySelectorAll<HTMLTableRowElement>(':scope > tbody > tr').forEach((element, index) => {
      if (rows[index]) drawn.set(rows[index], element);
    });
    return drawn;
  },
};

// The rows near the view drawn, each row telling its position (rowPosition):
// text cells are measured with their
// fonts' metrics whether drawn or not, other cells once drawn.
export const rowsNearViewDrawn: RowDrawing = {
  content: () => new ContentWidths(),
  drawn: (table, rows) => {
    const drawn = new Map<TableRow, HTMLTableRowElement>();
    table.querySelectorAll<HTMLTableRowElement>(':scope > tbody > tr').forEach((element) => {
      const row = rows[rowIndex(Number(element.getAttribute('aria-rowindex')))];
      if (row) drawn.set(row, element);
    });
    return drawn;
  },
};

// Sizes the columns of `table` after every drawing of its `rows`, and again
// whenever its header changes size (the window's size, fonts loaded, the
// table first displayed: a dialog's table is drawn before the dialog opens).
export function useColumnSizing(table: RefObject<HTMLTableElement | null>, rows: TableRow[], drawing: RowDrawing) {
  const sizer = useRef<ColumnSizer | null>(null);
  useLayoutEffect(() => {
    const sized = sizeColumns(table.current!, drawing.content());
    sizer.current = sized;
    return () => {
      sized.detach();
      sizer.current = null;
    };
  }, [table, drawing]);
  useLayoutEffect(() => {
    const element = table.current;
    if (element) sizer.current?.update(rows, drawing.drawn(element, rows));
  });
}

interface ColumnSizer {
  update(rows: TableRow[], drawn: Map<TableRow, HTMLTableRowElement>): void;
  detach(): void;
}

const px = (width: number) => `${width}px`;

// Sets a custom property only when its value changes; tells whether it did.
function setProperty(element: HTMLElement, name: string, value: string) {
  if (element.style.getPropertyValue(name) === value) return false;
  element.style.setProperty(name, value);
  return true;
}

// The header's least width (--data-table-min), below which the table
// scrolls, and the widths of the columns (--column-widths) are set on the
// table. Setting them resizes the header's cells, which the table observes: it
// stops observing them until the next frame, which follows that change, so
// that the observer neither reports a resize loop nor runs the frame's
// layout steps once more (over every row of a long list) for a size that is
// already fitted. A new width restyles the table's row groups and only the
// rows of the groups in view; the least width is a property the rows do not
// inherit.
function sizeColumns(table: HTMLTableElement, content: ColumnContent): ColumnSizer {
  const head = table.querySelector<HTMLElement>(':scope > thead')!;
  const headerCells = () => Array.from(head.querySelectorAll<HTMLElement>(':scope > tr > th'));
  const displayed = () => table.getClientRects().length > 0;
  // The rows at the last drawing.
  let last: { rows: TableRow[]; drawn: Map<TableRow, HTMLTableRowElement> } | null = null;
  // Rows drawn while the table was not displayed, so not measured yet.
  let unmeasured = false;
  let fitted = false;
  let paused = false;
  let attached = true;

  // Hands each header cell the widest content of its column among the rows
  // last drawn. Tells whether a header cell's content width changed.
  const measure = () => {
    if (!last) return false;
    if (!displayed()) {
      unmeasured = true;
      return false;
    }
    unmeasured = false;
    const header = headerCells();
    const widest = content.widest(last.rows, last.drawn, table, header.length);
    if (!widest) return false;
    let changed = false;
    header.forEach((cell, column) => {
      changed = setProperty(cell, '--column-content', px(widest[column])) || changed;
    });
    return changed;
  };

  // Lays the body cells out on the header's columns. Tells whether the
  // table's least width changed. Unless `measured`, the header is taken as
  // it is when its columns are as wide as the body cells already are: the
  // header's cells were resized by the last fitting itself (a change of
  // their content widths), and measuring its least width again would lay
  // the table out once more for nothing.
  const fit = (measured = true) => {
    if (!displayed()) return false;
    const header = headerCells();
    const widths = () => header.map((cell) => px(cell.getBoundingClientRect().width)).join(' ');
    if (!measured && table.style.getPropertyValue('--column-widths') === widths()) return false;
    head.classList.add('sizing');
    const least = head.getBoundingClientRect().width;
    head.classList.remove('sizing');
    const changed = setProperty(table, '--data-table-min', px(least));
    setProperty(table, '--column-widths', widths());
    fitted = true;
    return changed;
  };

  const observer =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          if (unmeasured) remeasure();
          else if (fit(false)) pause();
        })
      : null;
  const observe = () => {
    paused = false;
    if (!attached) return;
    for (const cell of headerCells()) observer?.observe(cell);
  };
  const pause = () => {
    if (!observer || paused) return;
    paused = true;
    observer.disconnect();
    requestAnimationFrame(observe);
  };
  const remeasure = () => {
    const measured = measure();
    if (fit() || measured) pause();
  };
  const fontsLoaded = () => {
    content.reset();
    remeasure();
  };

  observe();
  document.fonts?.addEventListener('loadingdone', fontsLoaded);
  return {
    update(rows, drawn) {
      last = { rows, drawn };
      const measured = measure();
      if (!measured && fitted) return;
      if (fit() || measured) pause();
    },
    detach() {
      attached = false;
      observer?.disconnect();
      document.fonts?.removeEventListener('loadingdone', fontsLoaded);
    },
  };
}
