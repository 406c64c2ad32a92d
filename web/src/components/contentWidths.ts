// The content widths of a long list's columns, from the metrics of the
// cells' fonts, without laying out rows that are not drawn.
import type { TableRow } from './DataTable';

// The natural width of each cell of `rows`, measured in a copy of the rows
// beside the table: laying the copy out leaves the table's rows as they are.
export function measureCells(table: HTMLTableElement, rows: HTMLTableRowElement[]): number[][] {
  if (rows.length === 0) return [];
  const sizer = document.createElement('table');
  sizer.className = 'data-table table-sizer';
  sizer.setAttribute('aria-hidden', 'true');
  const copies = sizer.appendChild(document.createElement('tbody'));
  for (const row of rows) copies.appendChild(row.cloneNode(true));
  table.after(sizer);
  const widths = rows.map((_, index) => Array.from(copies.children[index].children, (cell) => cell.getBoundingClientRect().width));
  sizer.remove();
  return widths;
}

// Text widths from a font's metrics, kept while the page lives (measured
// again once a web font has loaded). An exact width is the canvas's
// measurement of the whole text, which is the width the text is laid out at
// (within hundredths of a pixel). Measuring every text of thousands of rows
// that way takes most of a second in WebKitGTK, so a text of Latin letters
// is first estimated from the advances of its characters and the kerning of
// each pair of them, each measured once; only the texts whose estimate comes
// near a column's widest are measured whole.
class TextMetrics {
  private context: CanvasRenderingContext2D | null | undefined;
  private exact = new Map<string, number>();
  private advances = new Map<string, Map<number, number>>();

  reset() {
    this.context = undefined;
    this.exact.clear();
    this.advances.clear();
  }

  available() {
    if (this.context === undefined) this.context = document.createElement('canvas').getContext('2d');
    return this.context !== null;
  }

  measure(font: string, text: string): number {
    const key = `${font}\u0000${text}`;
    let width = this.exact.get(key);
    if (width === undefined) {
      if (this.exact.size > 200000) this.exact.clear();
      const context = this.context!;
      if (context.font !== font) context.font = font;
      width = context.measureText(text).width;
      this.exact.set(key, width);
    }
    return width;
  }

  // The estimated width, or null for a text outside the Latin letters
  // (combining marks, other scripts, emoji), which is measured whole.
  estimate(font: string, text: string): number | null {
    let advances = this.advances.get(font);
    if (!advances) this.advances.set(font, (advances = new Map()));
    let width = 0;
    let previous = -1;
    for (let index = 0; index < text.length; index++) {
      const code = text.charCodeAt(index);
      if (code < 0x20 || code >= 0x300) return null;
      let advance = advances.get(code);
      if (advance === undefined) advances.set(code, (advance = this.measure(font, text[index])));
      width += advance;
      if (previous >= 0) {
        const pair = 0x100000000 + previous * 0x10000 + code;
        let kerning = advances.get(pair);
        if (kerning === undefined) {
          kerning = this.measure(font, text[index - 1] + text[index]) - advances.get(previous)! - advance;
          advances.set(pair, kerning);
        }
        width += kerning;
      }
      previous = code;
    }
    return width;
  }
}

const metrics = new TextMetrics();

// A row's cells as measured: for each column, the width when known exactly,
// else the estimate of its text (estimated) or NaN while a cell that is not
// text waits to be drawn and measured.
interface RowWidths {
  fonts: string;
  widths: number[];
  texts: (string | null)[];
  estimated: boolean[];
}

const rowWidths = new WeakMap<TableRow, RowWidths>();

// An estimate is off by less than this (kerning beyond pairs, rounding).
const error = (width: number) => 0.25 + width / 400;

// The content widths of a virtual table's cells, kept per row object, so
// that a refresh or a search measures only rows it has not seen. A text cell
// is measured with the metrics of its font (TextMetrics) without laying out
// any row; any other cell is measured in a copy of its row once the row is
// drawn.
export class ContentWidths {
  private fonts: { cells: string[]; link: string; key: string } | null = null;
  // The rows last measured and their widest contents, while no cell of them
  // waits to be drawn: drawing the same rows again (scrolling, a focus)
  // measures nothing.
  private last: { rows: TableRow[]; widest: number[]; ties: number[] } | null = null;

  // Fonts changed (a web font finished loading): measure everything again.
  reset() {
    this.fonts = null;
    this.last = null;
    metrics.reset();
  }

  // The widest content of each column among `rows`, or null before any row
  // was drawn (the fonts are read from drawn cells).
  widest(rows: TableRow[], drawn: Map<TableRow, HTMLTableRowElement>, table: HTMLTableElement, columns: number): number[] | null {
    if (this.last?.rows === rows && this.last.widest.length === columns) return this.last.widest;
    if (!this.fonts) this.fonts = readFonts(drawn, columns);
    const fonts = this.fonts;
    if (!fonts) return null;
    const replaced = this.replacedInPlace(rows, columns, fonts);
    if (replaced) {
      this.last = { rows, ...replaced };
      return replaced.widest;
    }
    const all: RowWidths[] = [];
    const unmeasured: [RowWidths, HTMLTableRowElement][] = [];
    for (const row of rows) {
      let entry = rowWidths.get(row);
      if (!entry || entry.fonts !== fonts.key) {
        entry = this.textWidths(row, columns, fonts);
        rowWidths.set(row, entry);
      }
      const element = entry.widths.some(Number.isNaN) ? drawn.get(row) : undefined;
      if (element) unmeasured.push([entry, element]);
      all.push(entry);
    }
    measureCells(
      table,
      unmeasured.map(([, element]) => element),
    ).forEach((measured, index) => {
      const widths = unmeasured[index][0].widths;
      widths.forEach((width, column) => {
        if (Number.isNaN(width)) widths[column] = measured[column] ?? 0;
      });
    });

    // The widest exact width, and the widest estimate, of each column; then
    // the texts whose estimate comes near the widest are measured whole (the
    // others cannot be the widest).
    const widest = new Array<number>(columns).fill(0);
    const estimate = new Array<number>(columns).fill(0);
    for (const entry of all) {
      for (let column = 0; column < columns; column++) {
        const width = entry.widths[column];
        if (entry.estimated[column]) {
          if (width > estimate[column]) estimate[column] = width;
        } else if (width > widest[column]) widest[column] = width;
      }
    }
    const near = estimate.map((width, column) => Math.max(widest[column], width - error(width)) - error(width));
    for (const entry of all) {
      for (let column = 0; column < columns; column++) {
        if (!entry.estimated[column] || entry.widths[column] < near[column]) continue;
        entry.widths[column] = metrics.measure(this.fontOf(entry, column, fonts), entry.texts[column]!);
        entry.estimated[column] = false;
        if (entry.widths[column] > widest[column]) widest[column] = entry.widths[column];
      }
    }
    const waiting = all.some((entry) => entry.widths.some(Number.isNaN));
    // How many rows have each column's widest content (exactly).
    const ties = new Array<number>(columns).fill(0);
    for (const entry of all) {
      for (let column = 0; column < columns; column++) if (!entry.estimated[column] && entry.widths[column] === widest[column]) ties[column]++;
    }
    this.last = waiting ? null : { rows, widest, ties };
    return widest;
  }

  // The widest contents when `rows` are the rows last measured with some of
  // them replaced in place (a refresh after records changed): the widest of
  // the last rows stands unless the replaced rows held it alone, so only the
  // new rows are measured. Null where that does not hold (rows added,
  // removed or moved, a replaced row that was the only one with a column's
  // widest, a new row with a cell to draw first): everything is measured
  // then.
  private replacedInPlace(
    rows: TableRow[],
    columns: number,
    fonts: { cells: string[]; link: string; key: string },
  ): { widest: number[]; ties: number[] } | null {
    const last = this.last;
    if (!last || last.widest.length !== columns || last.rows.length !== rows.length) return null;
    const widest = [...last.widest];
    const ties = [...last.ties];
    const fresh: RowWidths[] = [];
    for (let index = 0; index < rows.length; index++) {
      const before = last.rows[index];
      const row = rows[index];
      if (row === before) continue;
      const old = rowWidths.get(before);
      if (!old || old.fonts !== fonts.key) return null;
      for (let column = 0; column < columns; column++) {
        const width = old.widths[column];
        if (old.estimated[column] ? width + error(width) >= widest[column] : width === widest[column] && --ties[column] === 0) return null;
      }
      let entry = rowWidths.get(row);
      if (!entry || entry.fonts !== fonts.key) {
        entry = this.textWidths(row, columns, fonts);
        rowWidths.set(row, entry);
      }
      if (entry.widths.some(Number.isNaN)) return null;
      fresh.push(entry);
    }
    for (const entry of fresh) {
      for (let column = 0; column < columns; column++) {
        if (entry.estimated[column] && entry.widths[column] + error(entry.widths[column]) >= widest[column]) {
          entry.widths[column] = metrics.measure(this.fontOf(entry, column, fonts), entry.texts[column]!);
          entry.estimated[column] = false;
        }
        if (entry.estimated[column]) continue;
        if (entry.widths[column] > widest[column]) {
          widest[column] = entry.widths[column];
          ties[column] = 1;
        } else if (entry.widths[column] === widest[column]) ties[column]++;
      }
    }
    return { widest, ties };
  }

  private fontOf(entry: RowWidths & { link?: boolean }, column: number, fonts: { cells: string[]; link: string }) {
    return column === 0 && entry.link ? fonts.link : fonts.cells[column];
  }

  private textWidths(row: TableRow, columns: number, fonts: { cells: string[]; link: string; key: string }): RowWidths {
    const entry: RowWidths & { link?: boolean } = {
      fonts: fonts.key,
      widths: new Array<number>(columns).fill(0),
      texts: new Array<string | null>(columns).fill(null),
      estimated: new Array<boolean>(columns).fill(false),
      link: Boolean(row.open),
    };
    const available = metrics.available();
    for (let column = 0; column < columns && column < row.cells.length; column++) {
      const cell = row.cells[column];
      if (typeof cell !== 'string' && typeof cell !== 'number') {
        entry.widths[column] = cell === null || cell === undefined || typeof cell === 'boolean' ? 0 : NaN;
        continue;
      }
      if (!available) {
        entry.widths[column] = NaN;
        continue;
      }
      // Laid out without wrapping, runs of white space show as one blank
      // and none at either end.
      const raw = String(cell);
      const text = /[\t\n\r\f]| {2}|^ | $/.test(raw) ? raw.replace(/[ \t\n\r\f]+/g, ' ').replace(/^ | $/g, '') : raw;
      const font = this.fontOf(entry, column, fonts);
      entry.texts[column] = text;
      const estimated = metrics.estimate(font, text);
      if (estimated === null) entry.widths[column] = metrics.measure(font, text);
      else {
        entry.widths[column] = estimated;
        entry.estimated[column] = true;
      }
    }
    return entry;
  }
}

function fontOf(element: Element) {
  const style = getComputedStyle(element);
  return `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
}

// The font of each column's cells and of the record links, read from drawn rows.
function readFonts(drawn: Map<TableRow, HTMLTableRowElement>, columns: number) {
  let cells: string[] | null = null;
  let link: string | null = null;
  for (const element of drawn.values()) {
    if (!cells && element.children.length >= columns) cells = Array.from(element.children, fontOf).slice(0, columns);
    const button = link ? null : element.querySelector(':scope > td > .record-link');
    if (button) link = fontOf(button);
    if (cells && link) break;
  }
  if (!cells) return null;
  const fonts = { cells, link: link ?? cells[0] };
  return { ...fonts, key: JSON.stringify(fonts) };
}
