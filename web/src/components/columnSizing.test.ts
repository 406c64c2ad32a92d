import { afterEach, describe, expect, it, vi } from 'vitest';
import { everyRowDrawn } from './columnSizing';
import type { TableRow } from './DataTable';

describe('the widest content of a list drawn whole', () => {
  afterEach(() => vi.restoreAllMocks());

  it('measures each row object once and follows rows replaced, removed and fonts changed', () => {
    // Cells 10 wide per character; the texts of the cells measured.
    const measured: string[] = [];
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      measured.push(this.textContent ?? '');
      return new DOMRect(0, 0, (this.textContent ?? '').length * 10, 20);
    });
    const table = document.body.appendChild(document.createElement('table'));
    const body = table.appendChild(document.createElement('tbody'));
    const content = everyRowDrawn.content();
    // Draws `rows` as the table does, then asks for the widest of two columns.
    const widest = (rows: TableRow[]) => {
      body.replaceChildren(
        ...rows.map((row) => {
          const element = document.createElement('tr');
          for (const cell of row.cells) element.appendChild(document.createElement('td')).textContent = String(cell);
          return element;
        }),
      );
      measured.length = 0;
      return content.widest(rows, everyRowDrawn.drawn(table, rows), table, 2);
    };
    const ann: TableRow = { key: 1, cells: ['Ann', 'x'] };
    const long: TableRow = { key: 2, cells: ['Bernadette', 'yy'] };

    expect(widest([ann, long])).toEqual([100, 20]);
    expect(measured).toEqual(['Ann', 'x', 'Bernadette', 'yy']);
    // The same row objects again: nothing is measured.
    expect(widest([ann, long])).toEqual([100, 20]);
    expect(measured).toEqual([]);
    // The long row handed anew under the same key, shorter.
    expect(widest([ann, { key: 2, cells: ['Bo', 'yyy'] }])).toEqual([30, 30]);
    expect(measured).toEqual(['Bo', 'yyy']);
    // A row gone takes its width with it.
    expect(widest([ann])).toEqual([30, 10]);
    expect(measured).toEqual([]);
    content.reset();
    expect(widest([ann, long])).toEqual([100, 20]);
    expect(measured).toEqual(['Ann', 'x', 'Bernadette', 'yy']);
  });
});
