// Rules shared by the record forms: text checks, row texts and the line a
// picker shows under a record's name.
import type { Snapshot } from '../records';

export type Row = Snapshot['contacts'][number];

// A contact or company row as the pickers read it: snapshot rows and the
// support page's typed records alike.
export interface PickerRow {
  id: number;
  name?: unknown;
  email?: unknown;
  phone?: unknown;
  company?: unknown;
}

// The text of a row's member, or the empty text when it is not a text.
export function text(row: object | null | undefined, key: string): string {
  const value = (row as Record<string, unknown> | null | undefined)?.[key];
  return typeof value === 'string' ? value : '';
}

// The id a row's member refers to, or null.
export function ref(row: Row | null | undefined, key: string): number | null {
  const value = row?.[key];
  return typeof value === 'number' ? value : null;
}

export const lower = (value: string) => value.toLocaleLowerCase();

const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const phonePattern = /^[+0-9().\s-]+$/;

export function digits(value: string): string {
  return value.replace(/[^0-9]/g, '');
}

// The message for a typed email (trimmed), or the empty text.
export function emailMessage(email: string): string {
  return email && !emailPattern.test(email) ? 'Enter a valid email address.' : '';
}

// The message for a chosen date whose year has more than four digits, which
// a date field lets a keyboard type and the native side refuses; or the
// empty text (also for no date).
export function dateMessage(date: string): string {
  return date && !/^\d{4}-/.test(date) ? 'Enter a valid date.' : '';
}

// The message for a typed phone (trimmed), or the empty text.
export function phoneMessage(phone: string): string {
  if (!phone) return '';
  const count = digits(phone).length;
  return !phonePattern.test(phone) || count < 7 || count > 15 ? 'Enter a phone number with 7 to 15 digits.' : '';
}

// What a picker shows under a row's name: its email and phone (with
// `firstOnly`, only the first of them that is set) and, when `companies` are
// given, the name of the row's company or "Individual customer". Empty parts
// are dropped and the rest joined with " · "; "Record #" and the id when
// nothing remains.
export function detailLine(
  row: PickerRow,
  { companies, firstOnly = false }: { companies?: readonly PickerRow[]; firstOnly?: boolean } = {},
): string {
  const reach = [text(row, 'email'), text(row, 'phone')].filter((part) => part !== '');
  const parts = firstOnly ? reach.slice(0, 1) : reach;
  if (companies) {
    const company = companies.find((item) => item.id === row.company);
    const name = company ? text(company, 'name') : 'Individual customer';
    if (name) parts.push(name);
  }
  return parts.length ? parts.join(' · ') : `Record #${row.id}`;
}
