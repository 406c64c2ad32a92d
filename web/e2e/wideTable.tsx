// A data table alone on a page, served by Vite's development server for the
// browser tests: wide-table.html?columns=N&rows=M draws N columns and M rows
// whose cells differ in width from row to row in every column.
import { createRoot } from 'react-dom/client';
import { DataTable, type TableRow } from '../src/components/DataTable';
import '../src/styles.css';

const query = new URLSearchParams(location.search);
const headers = Array.from({ length: Number(query.get('columns')) }, (_, column) => `Column ${column + 1}`);
const rows: TableRow[] = Array.from({ length: Number(query.get('rows')) }, (_, row) => ({
  key: row,
  cells: headers.map((_, column) => `${row + 1}.${column + 1} ${'w'.repeat((row * 7 + column * 3) % 11)}`),
}));

createRoot(document.getElementById('root')!).render(<DataTable headers={headers} rows={rows} empty="No rows." />);
