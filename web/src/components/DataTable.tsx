import { memo, type ReactNode } from 'react';
import { translate } from '../i18n';

export interface TableRow {
  key: string | number;
  cells: ReactNode[];
  open?: () => void;
}

export function DataTable({ headers, rows, empty }: { headers: string[]; rows: TableRow[]; empty: ReactNode }) {
  return (
    <div className="table-wrap">
      <table className="data-table">
        <thead>
          <tr>
            {headers.map((header, index) => (
              <th key={index}>{translate(header)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <DataRow key={row.key} row={row} />
          ))}
        </tbody>
      </table>
      {rows.length === 0 && <div className="empty-state">{typeof empty === 'string' ? translate(empty) : empty}</div>}
    </div>
  );
}

// A row is drawn again only when it is handed a new row object: lists that
// keep the row objects of unchanged records redraw just the changed rows.
const DataRow = memo(function DataRow({ row }: { row: TableRow }) {
  return (
    <tr>
      {row.cells.map((cell, index) => (
        <td key={index}>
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

export function CrmNotice({ message }: { message: string }) {
  if (!message) return null;
  return (
    <p className="crm-notice" role="status">
      {message}
    </p>
  );
}
