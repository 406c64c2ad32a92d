// Reading CSV files for import: the parser, the column mapping, the defaults
// and the checks that refuse a whole file before anything is sent.
import { leadStatuses } from '../forms/lead';

export type CsvKind = 'lead' | 'contact' | 'company';

export const csvColumns: Record<CsvKind, readonly string[]> = {
  lead: ['name', 'company_name', 'email', 'phone', 'source', 'status', 'owner', 'notes'],
  contact: ['name', 'email', 'phone', 'address', 'job_title', 'preferred_contact', 'owner', 'notes', 'tags', 'company_name'],
  company: ['name', 'email', 'phone', 'owner', 'notes', 'tags'],
};

export const csvNouns: Record<CsvKind, [string, string]> = {
  lead: ['lead', 'leads'],
  contact: ['contact', 'contacts'],
  company: ['company', 'companies'],
};

export const maxCsvBytes = 5_000_000;
export const maxCsvRows = 10_000;

// A refusal of the file by the reader itself (shown after "Error: "), as
// opposed to a refusal of the native side.
export class CsvRefusal extends Error {}

export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  let cellStarted = false;

  const closeCell = () => {
    row.push(cell);
    cell = '';
    cellStarted = false;
  };
  const closeRow = () => {
    // One carriage return ending the line's last cell belongs to a CR LF.
    const last = row.length - 1;
    if (row[last].endsWith('\r')) row[last] = row[last].slice(0, -1);
    if (row.some((value) => value !== '')) rows.push(row);
    row = [];
  };

  // Runs of ordinary characters are taken as slices: a 5 MB file is read
  // without one string operation per character.
  const separator = /[,\n]/g;
  let at = text.startsWith('\uFEFF') ? 1 : 0;
  while (at < text.length) {
    if (quoted) {
      const close = text.indexOf('"', at);
      if (close < 0) {
        cell += text.slice(at);
        at = text.length;
        break;
      }
      cell += text.slice(at, close);
      if (text[close + 1] === '"') {
        cell += '"';
        at = close + 2;
      } else {
        quoted = false;
        at = close + 1;
      }
      continue;
    }
    if (text[at] === '"' && !cellStarted) {
      quoted = true;
      cellStarted = true;
      at++;
      continue;
    }
    separator.lastIndex = at;
    const found = separator.exec(text);
    const stop = found ? found.index : text.length;
    if (stop > at) {
      cell += text.slice(at, stop);
      cellStarted = true;
    }
    if (!found) break;
    closeCell();
    if (found[0] === '\n') closeRow();
    at = stop + 1;
  }
  if (quoted) throw new CsvRefusal('CSV has an unfinished quoted value.');
  if (cellStarted || cell !== '' || row.length > 0) {
    closeCell();
    closeRow();
  }
  return rows;
}

// White space as trimming on the native side counts it.
const guarded = /^'[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]*[=+\-@']/;

// The export puts one apostrophe before a value that starts (after blanks)
// with = + - @ or an apostrophe, so that spreadsheets do not run it; reading
// takes exactly that apostrophe away again.
export function unguardCell(value: string): string {
  return guarded.test(value) ? value.slice(1) : value;
}

export interface CompanyName {
  id: number;
  name: string;
}

export type ImportRecord = Record<string, string | number>;

export function csvRecords(kind: CsvKind, rows: string[][], owner: string, companies: readonly CompanyName[]): ImportRecord[] {
  const header = rows[0]?.map((cell) => cell.trim().toLowerCase());
  if (!header || !header.includes('name')) throw new CsvRefusal('CSV needs a name column. Export a template first.');
  const data = rows.slice(1);
  if (data.length > maxCsvRows) throw new CsvRefusal('Import at most 10,000 rows at a time.');

  const records = data.map((cells, index) => {
    const number = index + 2;
    if (cells.length !== header.length) throw new CsvRefusal(`Row ${number} has a different number of columns.`);
    const value = (column: string) => {
      const at = header.indexOf(column);
      return at < 0 ? '' : unguardCell(cells[at]).trim();
    };
    const record: ImportRecord = {};
    for (const column of csvColumns[kind]) {
      if (column !== 'company_name') record[column] = value(column);
    }
    if (record.name === '') throw new CsvRefusal(`Row ${number} needs a name.`);
    if (record.owner === '') record.owner = owner;
    if (kind === 'lead') {
      record.company_name = value('company_name');
      if (record.status === '') record.status = 'New';
      if (!(leadStatuses as readonly string[]).includes(record.status as string)) throw new CsvRefusal(`Row ${number} has an invalid lead status.`);
    } else if (kind === 'contact') {
      const wanted = value('company_name');
      if (wanted !== '') {
        const lower = wanted.toLowerCase();
        const company = companies.find((candidate) => String(candidate.name).toLowerCase() === lower);
        if (!company) throw new CsvRefusal(`Row ${number}: company \u201C${wanted}\u201D is not in this workspace. Import companies first.`);
        record.company = company.id;
      }
    }
    return record;
  });
  if (records.length === 0) throw new CsvRefusal('CSV has no records to import.');
  return records;
}

export function importedText(kind: CsvKind, count: number): string {
  return `${count} ${csvNouns[kind][count === 1 ? 0 : 1]} imported into this device.`;
}
