import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { translate } from '../i18n';
import { everyRowDrawn, rowsNearViewDrawn, useColumnSizing } from './columnSizing';
import { groupRows, noGroups, OVERSCAN, rowIndex, rowPosition, rowsNearView, rowsToDraw } from './tableLayout';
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

// A list drawn whole. The header row is laid out as a table of its own and
// the body rows one by one, their cells as wide as the header's
// (useColumnSizing), so that a change in one row lays out that row alone.
// The rows are drawn in groups (groupRows), each a row group of the table
// that is skipped while out of view (DataTable.css): rows out of view are not
// laid out, and a change of the column widths restyles only the rows of the
// groups in view.
function FullTable({ headers, rows, empty }: TableProps) {
  const table = useRef<HTMLTableElement>(null);
  useColumnSizing(table, rows, everyRowDrawn);
  // The groups follow from those of the rows last drawn.
  const [grouped, setGrouped] = useState(() => ({ rows, grouping: groupRows(rows, noGroups) }));
  let grouping = grouped.grouping;
  if (grouped.rows !== rows) {
    grouping = groupRows(rows, grouping);
    setGrouped({ rows, grouping });
  }

  return (
    <div className="table-wrap">
      {/* The roles keep the table's meaning whatever display the styles give its parts. */}
      <table className="data-table" role="table" ref={table}>
        <TableHead headers={headers} />
        {grouping.groups.map((group) => (
          <tbody key={group.id} role="rowgroup" style={{ '--group-rows': group.rows.length } as CSSProperties}>
            {group.rows.map((row) => (
              <DataRow key={row.key} row={row} />
            ))}
          </tbody>
        ))}
      </table>
      <EmptyState headers={headers} rows={rows} empty={empty} />
    </div>
  );
}

// The height of a row (52px and its border) until a drawn row tells.
const ROW_HEIGHT = 53;

// A long list: a body as tall as all its rows, in which only the rows in and
// near the view are drawn (rowsNearView), each placed at its position;
// scrolling draws the rows that come into view before the frame is painted.
// Every record is still reached by scrolling, in order. The row that last
// held the focus stays drawn wherever the view goes, with the rows before
// and after it (rowsToDraw), so that Tab and Shift+Tab move on to the next
// row, and so that the focus can come back to it (a record's dialog opened
// from it hands the focus back to it when it closes). Assistive technology
// is told the number of rows and each row's position. The columns are as
// wide as their widest content among all rows, drawn or not.
function VirtualTable({ headers, rows, empty }: TableProps) {
  const table = useRef<HTMLTableElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const [height, setHeight] = useState(ROW_HEIGHT);
  const [range, setRange] = useState({ first: 0, last: OVERSCAN * 2 });
  const [focused, setFocused] = useState<TableRow['key'] | null>(null);

  const place = useCallback(() => {
    if (!body.current) return;
    const { first, last } = rowsNearView(body.current.getBoundingClientRect(), window.innerHeight, height, rows.length);
    setRange((current) => (current.first === first && current.last === last ? current : { first, last }));
  }, [rows.length, height]);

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
  const drawn = rowsToDraw(range, rows.length, focusIndex);

  // The row height as drawn, after every drawing.
  useLayoutEffect(() => {
    const row = body.current?.querySelector<HTMLTableRowElement>(':scope > tr');
    const measured = row ? row.getBoundingClientRect().height : 0;
    if (measured > 0 && Math.abs(measured - height) > 0.5) setHeight(measured);
  });
  useColumnSizing(table, rows, rowsNearViewDrawn);

  const index = (element: EventTarget | null) => {
    const row = element instanceof Element ? element.closest('tr[aria-rowindex]') : null;
    return row ? rowIndex(Number(row.getAttribute('aria-rowindex'))) : -1;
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

// A row is drawn again only when it is handed a new row object (or moves):
// lists that keep the row objects of unchanged records redraw just the
// changed rows. A row of a long list carries its position: `index` in the
// list, `top` in the body.
const DataRow = memo(function DataRow({ row, index, top }: { row: TableRow; index?: number; top?: number }) {
  return (
    <tr role="row" aria-rowindex={index === undefined ? undefined : rowPosition(index)} style={top === undefined ? undefined : { top }}>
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
