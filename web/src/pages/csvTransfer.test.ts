import { describe, expect, it } from 'vitest';
import { CsvRefusal, csvRecords, importedText, parseCsv, unguardCell } from './csvTransfer';

describe('parseCsv', () => {
  it.each([
    ['a,b\nc,d', [['a', 'b'], ['c', 'd']]],
    ['\uFEFFa,b\r\nc,d\r\n', [['a', 'b'], ['c', 'd']]],
    // Only one byte-order mark is the file's; a second is text.
    ['\uFEFF\uFEFFa', [['\uFEFFa']]],
    ['"say ""hi""",x', [['say "hi"', 'x']]],
    ['a""b,"",""""', [['a""b', '', '"']]],
    ['"line\nbreak, comma",z\n', [['line\nbreak, comma', 'z']]],
    ['"quoted"tail,x', [['quotedtail', 'x']]],
    // A lone CR is text; only the one before a line end goes.
    ['a\rb,c\r\r\n', [['a\rb', 'c\r']]],
    ['a,b\r', [['a', 'b']]],
    ['a\n\n,,\n\r\nb', [['a'], ['b']]],
    [' a , b ', [[' a ', ' b ']]],
    ['', []],
    ['a,', [['a', '']]],
  ])('%j', (text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });

  it('refuses a file ending inside a quoted value', () => {
    expect(() => parseCsv('name\n"open,\n')).toThrow(new CsvRefusal('CSV has an unfinished quoted value.'));
  });
});

describe('unguardCell', () => {
  it.each([
    ["'=SUM(A1)", '=SUM(A1)'],
    ["'+94 77 123", '+94 77 123'],
    ["'  -5", '  -5'],
    ["'@x", '@x'],
    ["''quoted", "'quoted"],
    ["'plain", "'plain"],
    ["'", "'"],
    ['=raw', '=raw'],
  ])('%j reads %j', (cell, value) => {
    expect(unguardCell(cell)).toBe(value);
  });
});

describe('csvRecords', () => {
  const companies = [
    { id: 9, name: 'Harbour Logistics' },
    { id: 3, name: 'harbour logistics' },
  ];
  const records = (kind: 'lead' | 'contact' | 'company', text: string) => csvRecords(kind, parseCsv(text), 'Ann', companies);

  it('maps header cells in any case and order, fills defaults and ignores unknown columns', () => {
    expect(records('lead', ' Name , EMAIL,extra,Status\n Kamal ,k@x.test,?,\nSunil,,,Qualified')).toEqual([
      { name: 'Kamal', company_name: '', email: 'k@x.test', phone: '', source: '', status: 'New', owner: 'Ann', notes: '' },
      { name: 'Sunil', company_name: '', email: '', phone: '', source: '', status: 'Qualified', owner: 'Ann', notes: '' },
    ]);
    expect(records('company', "name,owner,notes\nAcme,Sam,'=1+1")).toEqual([
      { name: 'Acme', email: '', phone: '', owner: 'Sam', notes: '=1+1', tags: '' },
    ]);
  });

  it('links a contact to the first company of that name in any case, and leaves it out when none is named', () => {
    expect(records('contact', 'name,company_name\nNimal,HARBOUR LOGISTICS\nSiri,')).toEqual([
      expect.objectContaining({ name: 'Nimal', company: 9 }),
      expect.not.objectContaining({ company: expect.anything() }),
    ]);
    expect(records('contact', 'name\nNimal')[0]).not.toHaveProperty('company');
  });

  it.each([
    ['lead', '', 'CSV needs a name column. Export a template first.'],
    ['lead', 'email\nx', 'CSV needs a name column. Export a template first.'],
    ['lead', 'name', 'CSV has no records to import.'],
    // Blank lines are not counted in row numbers.
    ['lead', 'name,email\n\nA,a\n\nB', 'Row 3 has a different number of columns.'],
    ['lead', 'name,email\nA,a\n ,b', 'Row 3 needs a name.'],
    ['lead', 'name,status\nA,new', 'Row 2 has an invalid lead status.'],
    ['contact', 'name,company_name\nA,Nowhere Ltd', 'Row 2: company \u201CNowhere Ltd\u201D is not in this workspace. Import companies first.'],
  ] as const)('%s file %j is refused', (kind, text, message) => {
    expect(() => records(kind, text)).toThrow(new CsvRefusal(message));
  });

  it('takes 10,000 data rows and refuses one more', () => {
    const file = (count: number) => 'name\n' + 'x\n'.repeat(count);
    expect(records('company', file(10000))).toHaveLength(10000);
    expect(() => records('company', file(10001))).toThrow('Import at most 10,000 rows at a time.');
  });

  it.each([
    ['company', 1, '1 company imported into this device.'],
    ['company', 2, '2 companies imported into this device.'],
    ['lead', 3, '3 leads imported into this device.'],
    ['contact', 0, '0 contacts imported into this device.'],
  ] as const)('%s × %i', (kind, count, text) => {
    expect(importedText(kind, count)).toBe(text);
  });
});
