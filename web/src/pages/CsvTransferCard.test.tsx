import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setChannel } from '../bridge';
import { emptySnapshot, type Snapshot } from '../records';
import { CsvTransferCard } from './CsvTransferCard';

type Call = { cmd: string; args: Record<string, unknown> };

function host(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  setChannel({
    post: async ({ cmd, args }) => {
      calls.push({ cmd, args: args as Record<string, unknown> });
      try {
        return { ok: handlers[cmd](args as Record<string, unknown>) };
      } catch (error) {
        return { err: String(error) };
      }
    },
  });
  return calls;
}

const data = { ...emptySnapshot, companies: [{ id: 4, name: 'Harbour Logistics' }] } as unknown as Snapshot;

async function choose(file: File) {
  const input = document.querySelector('input[type=file]') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  await act(async () => {
    fireEvent.change(input);
  });
  return input;
}

const feedback = () => document.querySelector('.setting-feedback')?.textContent;

afterEach(() => setChannel(undefined));

describe('CsvTransferCard', () => {
  it('imports a file with a byte-order mark and CR LF lines, then refreshes', async () => {
    const calls = host({ import_csv: (args) => (args.records as unknown[]).length });
    const refresh = vi.fn(async () => undefined);
    render(<CsvTransferCard data={data} owner="Ann" refresh={refresh} />);
    fireEvent.change(screen.getByLabelText('Records'), { target: { value: 'contact' } });
    const bytes = new TextEncoder().encode('\uFEFFname,company_name,phone\r\nNimal,harbour logistics,\'+94 77\r\nSiri,,\r\n');
    const input = await choose(new File([bytes], 'contacts.csv', { type: 'text/csv' }));

    expect(calls).toEqual([
      {
        cmd: 'import_csv',
        args: {
          kind: 'contact',
          records: [
            { name: 'Nimal', email: '', phone: '+94 77', address: '', job_title: '', preferred_contact: '', owner: 'Ann', notes: '', tags: '', company: 4 },
            { name: 'Siri', email: '', phone: '', address: '', job_title: '', preferred_contact: '', owner: 'Ann', notes: '', tags: '' },
          ],
        },
      },
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(feedback()).toBe('2 contacts imported into this device.');
    expect(input.value).toBe('');
  });

  it('prefixes its own refusals, shows native ones as they are, and sends nothing it refused', async () => {
    const calls = host({
      import_csv: () => {
        throw 'A lead with this email already exists.';
      },
    });
    render(<CsvTransferCard data={data} owner="Ann" refresh={async () => undefined} />);
    await choose(new File(['name\n"unfinished'], 'a.csv'));
    expect(feedback()).toBe('Error: CSV has an unfinished quoted value.');
    // The size is checked before reading, so a small body stands for a large file.
    const sized = (size: number) => Object.defineProperty(new File(['name\nKamal'], 'sized.csv'), 'size', { value: size });
    await choose(sized(5_000_001));
    expect(feedback()).toBe('Error: Choose a CSV file under 5 MB.');
    // A file that is gone by the time it is read: the engine's own text
    // ("The object can not be found here.") is not the message.
    const gone = Object.defineProperty(new File(['name\nKamal'], 'gone.csv'), 'arrayBuffer', {
      value: () => Promise.reject(new DOMException('The object can not be found here.', 'NotFoundError')),
    });
    await choose(gone);
    expect(feedback()).toBe('Error: Could not read the CSV file.');
    expect(calls).toEqual([]);
    await choose(sized(5_000_000));
    expect(calls.map((call) => call.cmd)).toEqual(['import_csv']);
    expect(feedback()).toBe('A lead with this email already exists.');
  });

  it('exports through the native save and reports the path, or nothing when cancelled', async () => {
    const answers: Array<string | null> = ['/home/ann/leads.csv', null];
    const calls = host({ export_csv: () => answers.shift() });
    render(<CsvTransferCard data={data} owner="Ann" refresh={async () => undefined} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    });
    expect(feedback()).toBe('CSV saved: /home/ann/leads.csv');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    });
    expect(feedback()).toBeUndefined();
    expect(calls).toEqual([
      { cmd: 'export_csv', args: { kind: 'lead' } },
      { cmd: 'export_csv', args: { kind: 'lead' } },
    ]);
  });
});
