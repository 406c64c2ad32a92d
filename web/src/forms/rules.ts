// Rules shared by the record forms: text checks and row texts.
import type { Snapshot } from '../records';

export type Row = Snapshot['contacts'][number];

// The text of a row's member, or the empty text when it is not a text.
export function text(row: Row | null | undefined, key: string): string {
  const value = row?.[key];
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

// The message for a typed phone (trimmed), or the empty text.
export function phoneMessage(phone: string): string {
  if (!phone) return '';
  const count = digits(phone).length;
  return !phonePattern.test(phone) || count < 7 || count > 15 ? 'Enter a phone number with 7 to 15 digits.' : '';
}

// What a picker shows under a row's name: its email, else its phone, else
// its number.
export function rowDetail(row: Row): string {
  return text(row, 'email') || text(row, 'phone') || `Record #${row.id}`;
}
