import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { searchRows } from './pages/recordLists';
import { pickerMatches } from './search';

describe('record pickers', () => {
  const rows = Array.from({ length: 12 }, (_, i) => ({ id: i, name: `Row ${i}`, email: i === 5 ? 'ÄBC@x.test' : '', phone: i === 6 ? '555' : '' }));
  it.each([
    ['', [0, 1, 2, 3, 4, 5, 6, 7]],
    ['  äbc ', [5]],
    ['55', [6]],
    ['row 1', [1, 10, 11]],
    ['nothing', []],
  ])('%j', (search, ids) => {
    expect(pickerMatches(rows, search).map((row) => row.id)).toEqual(ids);
  });

  const contacts = [{ id: 5, name: 'Nimal Perera', email: 'nimal@x.test', phone: '0771 234', company: 1 }];
  const many = Array.from({ length: 12 }, (_, i) => ({ id: 20 - i, name: `C${i}`, email: null, phone: i % 2 ? `0771 00${i}` : '0112' }));

  it('offers at most eight matches on name, e-mail or phone, trimmed and in given order', () => {
    expect(pickerMatches(many, ' 0771 ').map((c) => c.name)).toEqual(['C1', 'C3', 'C5', 'C7', 'C9', 'C11']);
    expect(pickerMatches(many, '').map((c) => c.id)).toEqual([20, 19, 18, 17, 16, 15, 14, 13]);
    expect(pickerMatches(contacts, 'NIMAL@')).toEqual(contacts);
    expect(pickerMatches(contacts, 'zzz')).toEqual([]);
  });
});

// A machine whose language is Turkish lower-cases I to a dotless ı by
// locale; the records and the searches are those of the whole team.
describe('searches on a machine whose language is Turkish', () => {
  const byLocale = String.prototype.toLocaleLowerCase;
  beforeEach(() => {
    vi.spyOn(String.prototype, 'toLocaleLowerCase').mockImplementation(function (this: string, locales?: Intl.LocalesArgument) {
      return byLocale.call(this, locales ?? 'tr');
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const records = [
    { id: 1, name: 'IAN PERERA', email: '', phone: '' },
    { id: 2, name: 'İpek Tekstil', email: 'INFO@IPEK.TEST', phone: '' },
  ];
  it.each([
    ['ian', [1]],
    ['info@ipek', [2]],
    ['İPEK', [2]],
  ])('%j finds the same records in the pickers and the lists', (search, ids) => {
    expect('I'.toLocaleLowerCase()).toBe('ı');
    expect(pickerMatches(records, search).map((record) => record.id)).toEqual(ids);
    expect(searchRows(records, search, (record) => [record.name, record.email]).map((record) => record.id)).toEqual(ids);
  });
});
