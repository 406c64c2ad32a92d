// Moves leads, contacts or companies between the workspace and a CSV file:
// the export is written by the native side; the import is read and checked
// here and saved by the native side in one transaction.
import { useRef, useState, type ChangeEvent } from 'react';
import { crmApi } from '../api';
import { errorText } from '../bridge';
import type { Snapshot } from '../records';
import { CsvRefusal, csvRecords, importedText, maxCsvBytes, parseCsv, type CompanyName, type CsvKind } from './csvTransfer';
import './csv.css';

const kinds: Array<[CsvKind, string]> = [
  ['lead', 'Leads'],
  ['contact', 'Contacts'],
  ['company', 'Companies'],
];

// The file's text as UTF-8. The decoder keeps a byte-order mark, so that
// exactly one is dropped, by the parser. A file that cannot be read (gone,
// or not readable) is refused like the card's other refusals.
async function readText(file: File): Promise<string> {
  let bytes: ArrayBuffer;
  try {
    bytes = await file.arrayBuffer();
  } catch {
    throw new CsvRefusal('Could not read the CSV file.');
  }
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
}

export function CsvTransferCard({ data, owner, refresh }: { data: Snapshot; owner: string; refresh: () => Promise<void> }) {
  const [kind, setKind] = useState<CsvKind>('lead');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const begin = () => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setMessage('');
    return true;
  };
  const end = () => {
    running.current = false;
    setBusy(false);
  };

  const importFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    if (!file || !begin()) {
      input.value = '';
      return;
    }
    try {
      if (file.size > maxCsvBytes) throw new CsvRefusal('Choose a CSV file under 5 MB.');
      const rows = parseCsv(await readText(file));
      const records = csvRecords(kind, rows, owner, data.companies as unknown as CompanyName[]);
      const count = await crmApi.importCsv(kind, records);
      // Saved: a failing refresh replaces the count with its own text.
      await refresh();
      setMessage(importedText(kind, count));
    } catch (failure) {
      setMessage(failure instanceof CsvRefusal ? `Error: ${failure.message}` : errorText(failure));
    } finally {
      input.value = '';
      end();
    }
  };

  const exportFile = async () => {
    if (!begin()) return;
    try {
      const path = await crmApi.exportCsv(kind);
      if (path !== null) setMessage(`CSV saved: ${path}`);
    } catch (failure) {
      setMessage(errorText(failure));
    } finally {
      end();
    }
  };

  return (
    // The settings page frames it as one of its cards.
    <div className="csv-transfer">
      <h2>CSV import and export</h2>
      <p>
        Move leads, contacts, or companies using a local CSV file. Import creates new records; it never changes existing ones.
        Export first to see the column format. Import companies before contacts that reference them.
      </p>
      <div className="csv-toolbar">
        <label>
          <span>Records</span>
          <select value={kind} disabled={busy} onChange={(event) => setKind(event.target.value as CsvKind)}>
            {kinds.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" disabled={busy} onClick={exportFile}>
          Export CSV
        </button>
        <button type="button" disabled={busy} onClick={() => fileInput.current?.click()}>
          Import CSV
        </button>
        <input ref={fileInput} type="file" accept=".csv,text/csv" hidden onChange={importFile} />
      </div>
      {message && (
        <p className="setting-feedback" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
