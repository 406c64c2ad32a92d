import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setChannel } from '../bridge';
import type { Account } from '../records';
import { AccountAvatar } from './Brand';
import { CrmDialog } from './CrmDialog';
import { ContentWidths } from './contentWidths';
import { ALL_ROWS_LIMIT, DataTable, type TableRow } from './DataTable';
import { FieldForm } from './FieldForm';
import { filterOptions, type Field } from './fields';
import { Icon } from './Icon';
import { WindowControls } from './WindowControls';

afterEach(() => setChannel(undefined));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const fields: Field[] = [
  { key: 'name', label: 'Name', required: true },
  { key: 'value', label: 'Deal value', type: 'number', min: 0, initial: 0 },
  { key: 'stage', label: 'Stage', options: ['Discovery', ['Won', 'Won (closed)']], initial: 'Won' },
  { key: 'notes', label: 'Notes', type: 'textarea' },
  { key: 'company', label: 'Company', options: [['', 'None'], ['1', 'ACME Ltd'], ['2', 'Beta Corp']], searchable: true, initial: '2' },
];

describe('FieldForm', () => {
  it('collects every named control as text and saves once while busy', async () => {
    const pending = deferred<void>();
    const save = vi.fn(() => pending.promise);
    render(<FieldForm fields={fields} submit="Save deal" save={save} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: 'Fleet' } });
    const form = document.querySelector('form')!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith({ name: 'Fleet', value: '0', stage: 'Won', notes: '', company: '2' });
    const button = screen.getByRole('button', { name: 'Saving…' });
    expect(button).toHaveProperty('disabled', true);
    await act(async () => pending.resolve());
    expect(screen.getByRole('button', { name: 'Save deal' })).toHaveProperty('disabled', false);
  });

  it('shows a failure as text and keeps what was typed', async () => {
    const save = vi.fn(() => Promise.reject('Company <b>name</b> is required.'));
    render(<FieldForm fields={fields} submit="Save deal" save={save} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: 'Fleet' } });
    await act(async () => fireEvent.submit(document.querySelector('form')!));
    expect(screen.getByRole('status').textContent).toBe('Company <b>name</b> is required.');
    expect(screen.getByRole('status').querySelector('b')).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Name' })).toHaveProperty('value', 'Fleet');
    // It can be submitted again.
    await act(async () => fireEvent.submit(document.querySelector('form')!));
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('lets the browser refuse an invalid form before it is submitted', () => {
    render(<FieldForm fields={fields} submit="Save deal" save={vi.fn()} />);
    const name = screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
    expect(name.required).toBe(true);
    expect(name.maxLength).toBe(2000);
    expect(name.checkValidity()).toBe(false);
    expect(document.querySelector('textarea')!.closest('label')!.className).toBe('form-field span-two');
  });
});

describe('SearchableSelect filter', () => {
  const options: Array<string | [string, string]> = [['', 'None'], ['1', 'ACME Ltd'], ['2', 'Beta Corp'], ['3', 'Café Acme']];
  it.each([
    ['', '', ['', '1', '2', '3']],
    ['acme', '', ['', '1', '3']],
    ['ACME', '2', ['', '1', '2', '3']],
    ['cafe', '', ['']],
    ['acme ltd', '', ['', '1']],
    [' acme', '', ['', '3']],
    ['zzz', '3', ['', '3']],
  ])('search %j with %j selected', (search, selected, shown) => {
    expect(filterOptions(options, search, selected).map(([value]) => value)).toEqual(shown);
  });

  it('filters the choices as the user types, keeping the empty and current ones', () => {
    render(<FieldForm fields={[fields[4]]} submit="Save" save={vi.fn()} />);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search Company' }), { target: { value: 'acme' } });
    const labels = Array.from(document.querySelectorAll('option')).map((option) => option.textContent);
    expect(labels).toEqual(['None', 'ACME Ltd', 'Beta Corp']);
  });
});

describe('AccountAvatar', () => {
  const account: Account = { email: 'm@x.test', name: '  maria', picture: null, role: 'salesperson', workspace: 'w' };

  it('shows the upper-cased initial without a picture', () => {
    const { container } = render(<AccountAvatar account={account} />);
    expect(container.textContent).toBe('M');
  });

  it('falls back to the initial when the picture fails, and tries a new picture afresh', () => {
    const withPicture = { ...account, picture: 'https://lh3.googleusercontent.com/a/1' };
    const { container, rerender } = render(<AccountAvatar account={withPicture} />);
    const image = container.querySelector('img')!;
    expect(image.getAttribute('referrerpolicy')).toBe('no-referrer');
    fireEvent.error(image);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('M');
    rerender(<AccountAvatar account={{ ...withPicture }} />);
    expect(container.querySelector('img')).toBeNull();
    rerender(<AccountAvatar account={{ ...withPicture, picture: 'https://lh4.googleusercontent.com/a/2' }} />);
    expect(container.querySelector('img')).not.toBeNull();
  });
});

describe('DataTable', () => {
  it('shows the empty text under the headers when there are no rows', () => {
    const { container } = render(<DataTable headers={['Name', 'Owner']} rows={[]} empty="Nothing scheduled here." />);
    expect(container.querySelectorAll('th')).toHaveLength(2);
    expect(container.querySelector('.empty-state')!.textContent).toBe('Nothing scheduled here.');
  });

  it('draws the first cell as a link only for rows that open', () => {
    const open = vi.fn();
    render(
      <DataTable
        headers={['Name']}
        rows={[
          { key: 1, cells: ['Opens'], open },
          { key: 2, cells: ['Plain'] },
        ]}
        empty=""
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Opens' }));
    expect(open).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Plain' })).toBeNull();
    expect(document.querySelector('.empty-state')).toBeNull();
  });

  it('draws again only the rows handed to it as new row objects', () => {
    const drawn: number[] = [];
    // A cell that notes each of its drawings; the row hands out a new cell
    // whenever it is read, so the cell is drawn every time its row is.
    function Noted({ id, name }: { id: number; name: string }) {
      drawn.push(id);
      return <>{name}</>;
    }
    const row = (key: number, name: string): TableRow => ({
      key,
      get cells() {
        return [<Noted id={key} name={name} />];
      },
    });
    const rows = [row(1, 'One'), row(2, 'Two'), row(3, 'Three')];
    const { container, rerender } = render(<DataTable headers={['Name']} rows={rows} empty="" />);
    expect(drawn).toEqual([1, 2, 3]);

    drawn.length = 0;
    rerender(<DataTable headers={['Name']} rows={[rows[0], row(2, 'Two, renamed'), rows[2]]} empty="" />);
    expect(drawn).toEqual([2]);
    expect(Array.from(container.querySelectorAll('td'), (cell) => cell.textContent)).toEqual(['One', 'Two, renamed', 'Three']);
  });

  it('keeps the rows of a long list when a record is added at its top', () => {
    const rows = Array.from({ length: 250 }, (_, index): TableRow => ({ key: index, cells: [`Row ${index}`] }));
    const { container, rerender } = render(<DataTable headers={['Name']} rows={rows} empty="" />);
    const drawn = Array.from(container.querySelectorAll('tbody tr'));
    rerender(<DataTable headers={['Name']} rows={[{ key: 'new', cells: ['New row'] }, ...rows]} empty="" />);
    const now = Array.from(container.querySelectorAll('tbody tr'));
    expect(now.map((row) => row.textContent)).toEqual(['New row', ...rows.map((row) => row.cells[0])]);
    expect(now.slice(1).every((row, index) => row === drawn[index])).toBe(true);
  });
  it('keeps the row of a long list that last held the focus drawn while the focus is elsewhere, scrolled away', () => {
    const rows = Array.from({ length: 1000 }, (_, index): TableRow => ({ key: index, cells: [`Row ${index}`], open: () => {} }));
    const { container } = render(
      <>
        <DataTable headers={['Name']} rows={rows} empty="" />
        <button type="button">Elsewhere</button>
      </>,
    );
    const link = screen.getByRole('button', { name: 'Row 1' });
    act(() => link.focus());
    // The list scrolled far down: its body's top is well above the view.
    const real = HTMLElement.prototype.getBoundingClientRect;
    const scrolled = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.matches('tbody.virtual-rows') ? new DOMRect(0, -26500, 800, 53000) : real.call(this);
    });
    try {
      act(() => {
        document.dispatchEvent(new Event('scroll'));
      });
      const drawn = () => Array.from(container.querySelectorAll('tbody tr'), (row) => row.getAttribute('aria-rowindex'));
      expect(drawn()).toContain('502');
      expect(drawn()).toContain('3');
      // The focus goes to a dialog opened from the row, say, and comes back
      // to the row when the dialog closes.
      act(() => screen.getByRole('button', { name: 'Elsewhere' }).focus());
      expect(link.isConnected).toBe(true);
      expect(drawn()).toContain('502');
      act(() => link.focus());
      expect(document.activeElement).toBe(link);
    } finally {
      scrolled.mockRestore();
    }
  });

  it.each([
    [ALL_ROWS_LIMIT, ALL_ROWS_LIMIT, null],
    [ALL_ROWS_LIMIT + 1, 'some', String(ALL_ROWS_LIMIT + 2)],
    [20000, 'some', '20001'],
  ])('of %i rows draws %s of them and tells the row count %s', (count, drawnRows, rowCount) => {
    const rows = Array.from({ length: count }, (_, index): TableRow => ({ key: index, cells: [`Row ${index}`], open: () => {} }));
    const { container } = render(<DataTable headers={['Name']} rows={rows} empty="" />);
    const drawn = Array.from(container.querySelectorAll('tbody tr'));
    expect(container.querySelector('table')!.getAttribute('aria-rowcount')).toBe(rowCount);
    if (drawnRows === 'some') {
      expect(drawn.length).toBeGreaterThan(10);
      expect(drawn.length).toBeLessThan(100);
      // The first rows, in order, each with its position after the header row.
      expect(container.querySelector('thead tr')!.getAttribute('aria-rowindex')).toBe('1');
      expect(drawn.map((row) => row.getAttribute('aria-rowindex'))).toEqual(drawn.map((_, index) => String(index + 2)));
      expect(drawn.map((row) => row.textContent)).toEqual(drawn.map((_, index) => `Row ${index}`));
      expect(screen.getAllByRole('button', { name: /^Row / })).toHaveLength(drawn.length);
    } else {
      expect(drawn).toHaveLength(drawnRows as number);
      expect(drawn.every((row) => !row.hasAttribute('aria-rowindex'))).toBe(true);
    }
  });
});

describe('ContentWidths', () => {
  // A font whose letters are 10 wide, with the pair "AV" 3 narrower, and
  // whose whole texts holding "xyz" are 0.3 narrower than their letters and
  // pairs tell (as a ligature would be): the whole text decides.
  const measured: string[] = [];
  const width = (text: string) =>
    text.length * 10 - 3 * (text.match(/AV/g)?.length ?? 0) - (text.includes('xyz') ? 0.3 : 0);
  afterEach(() => vi.restoreAllMocks());

  const columnsOf = (rows: TableRow[]) => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
      font: '',
      measureText: (text: string) => {
        measured.push(text);
        return { width: width(text) };
      },
    } as unknown as CanvasRenderingContext2D);
    const table = document.body.appendChild(document.createElement('table'));
    const drawn = new Map(
      rows.slice(0, 1).map((row) => {
        const element = document.createElement('tr');
        element.innerHTML = '<td></td><td></td>';
        return [row, element] as const;
      }),
    );
    const widths = new ContentWidths();
    widths.reset();
    return (list = rows) => widths.widest(list, drawn, table, 2);
  };
  const rows = (...texts: string[][]) => texts.map((cells, key): TableRow => ({ key, cells }));

  it.each([
    ['kerning pairs', [['AVAVAVAV', 'a'], ['BBBBBBB', 'a']], [70, 10]],
    ['a whole text narrower than its pairs tell', [['xyzxyz', 'a'], ['BBBBB', 'a'], ['xyzxy', 'a']], [59.7, 10]],
    ['runs of white space shown as one blank', [[' Two   words ', '\tb\n'], ['Short', 'b']], [90, 10]],
  ])('finds the widest content by %s', (_, texts, widest) => {
    expect(columnsOf(rows(...texts))()).toEqual(widest);
  });

  it('measures whole only the texts near the widest, and nothing again for rows it has seen', () => {
    const list = rows(...Array.from({ length: 500 }, (_, index) => [`Name ${index}`, 'x']), ['A much longer name than any', 'x']);
    const widest = columnsOf(list);
    measured.length = 0;
    expect(widest()).toEqual([270, 10]);
    const whole = measured.filter((text) => text.length > 2);
    expect(whole).toEqual(['A much longer name than any']);
    // Without it, the 400 names of eight letters are equally near the widest.
    measured.length = 0;
    expect(widest(list.slice(0, 500))).toEqual([80, 10]);
    expect(measured).toHaveLength(400);
    measured.length = 0;
    expect(widest(list.slice(0, 500))).toEqual([80, 10]);
    expect(widest()).toEqual([270, 10]);
    expect(measured).toEqual([]);
  });
});

describe('ContentWidths after rows replaced in place', () => {
  // Letters 10 wide, "AV" 3 narrower, whole texts holding "xyz" 0.3 narrower
  // than their letters tell.
  const width = (text: string) => text.length * 10 - 3 * (text.match(/AV/g)?.length ?? 0) - (text.includes('xyz') ? 0.3 : 0);
  afterEach(() => vi.restoreAllMocks());
  const measurer = () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
      font: '',
      measureText: (text: string) => ({ width: width(text) }),
    } as unknown as CanvasRenderingContext2D);
    const table = document.body.appendChild(document.createElement('table'));
    const widths = new ContentWidths();
    widths.reset();
    const drawn = document.createElement('tr');
    drawn.innerHTML = '<td></td><td></td>';
    return (rows: TableRow[]) => widths.widest(rows, new Map([[rows[0], drawn]]), table, 2);
  };
  let keys = 0;
  const row = (text: string): TableRow => ({ key: keys++, cells: [text, 'x'] });
  const names = ['Name one', 'A wide name', 'Short', 'A wide name', 'Unique widest!', 'AVAVAV'];

  // Each case: the rows at each place after the change (an index: the row
  // that was there, kept as the same object; a text: a new row).
  it.each<[string, (number | string)[]]>([
    ['a narrow row replaced', ['Name two', 1, 2, 3, 4, 5]],
    ['a row replaced by one wider than any', [0, 1, 'A much longer name than any', 3, 4, 5]],
    ['the only widest row replaced by a narrow one', [0, 1, 2, 3, 'Tiny', 5]],
    ['the widest replaced by one as wide', [0, 1, 2, 3, 'Unique widest?', 5]],
    ['one of two rows of the same width replaced, then the widest', [0, 1, 2, 'Tiny', 'Tiny', 5]],
    ['a new widest text narrower whole than its letters tell', [0, 1, 2, 3, 4, 'xyzxyzxyzxyzxyz']],
    ['two rows swapped', [0, 4, 2, 3, 1, 5]],
    ['every row replaced', ['a', 'b', 'c', 'd', 'e', 'AVAVAVAVAV']],
  ])('%s: the widest contents are those of measuring the new rows afresh', (_name, after) => {
    const widest = measurer();
    const before = names.map(row);
    const rows = after.map((place) => (typeof place === 'number' ? before[place] : row(place)));
    widest(before);
    const found = widest(rows);
    const texts = rows.map((next) => next.cells[0] as string);
    expect(found).toEqual([Math.max(...texts.map(width)), 10]);
    // And the same again from there.
    const again = rows.map((next, index) => (index === 2 ? row('AV') : next));
    expect(widest(again)).toEqual([Math.max(...again.map((next) => width(next.cells[0] as string))), 10]);
  });
});

describe('CrmDialog', () => {
  it('opens modal on mount; Escape only asks the caller to close', () => {
    const close = vi.fn();
    const { unmount } = render(
      <CrmDialog title="Record details" close={close} wide>
        <p>content</p>
      </CrmDialog>,
    );
    const dialog = document.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    expect(dialog.className).toBe('crm-dialog wide');
    const cancel = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
    unmount();
    expect(dialog.open).toBe(false);
  });
});

describe('Icon', () => {
  it('draws the box for a name outside the set, and never a prototype member', () => {
    const { container } = render(
      <>
        <Icon name="box" />
        <Icon name="store" />
        <Icon name="constructor" />
      </>,
    );
    const paths = Array.from(container.querySelectorAll('path')).map((path) => path.getAttribute('d'));
    expect(paths[1]).toBe(paths[0]);
    expect(paths[2]).toBe(paths[0]);
  });
});

describe('WindowControls', () => {
  it('renders nothing outside the desktop host', () => {
    setChannel(null);
    const { container } = render(<WindowControls floating />);
    expect(container.innerHTML).toBe('');
  });

  it('calls the window operations through the bridge', async () => {
    const post = vi.fn(() => Promise.resolve({ ok: null }));
    setChannel({ post });
    render(<WindowControls floating />);
    expect(document.querySelector('.crm-window-controls.floating')).not.toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Maximize or restore' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Close' })));
    expect(post.mock.calls).toEqual([
      [{ cmd: 'plugin:window|toggle_maximize', args: {} }],
      [{ cmd: 'plugin:window|close', args: {} }],
    ]);
  });
});
