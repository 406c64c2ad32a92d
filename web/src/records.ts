// The shapes that the native side sends (session status and workspace
// snapshot) and the small shared derivations the shell needs.

export interface Account {
  email: string;
  name: string;
  picture: string | null;
  role: string;
  workspace: string;
}

export interface SessionStatus {
  account: Account | null;
  businessProfile?: { name: string; phone: string; address: string; logo: string };
  device: string;
  google?: boolean;
  portal?: boolean;
  updater?: boolean;
  warning?: string;
}

type Row = Record<string, unknown> & { id: number };

export interface ActivityRow extends Row {
  name: string;
  kind: string;
  due: string | null;
  owner: string;
  completed: string | null;
  lead: number | null;
  deal: number | null;
  company: number | null;
  contact: number | null;
}

export interface DealRow extends Row {
  name: string;
  stage: string;
}

export interface QuoteRow extends Row {
  number: number;
  revision: number;
  deal: number;
  valid: string;
  accepted: string | null;
}

export interface Snapshot {
  activities: ActivityRow[];
  companies: Row[];
  contacts: Row[];
  deals: DealRow[];
  events: Row[];
  leads: Row[];
  quotes: QuoteRow[];
  ticket_updates: Row[];
  tickets: Row[];
}

export type Entity = 'lead' | 'deal' | 'company' | 'contact';

export interface RecordLink {
  entity: Entity;
  id: number;
}

export interface EditorRequest {
  action: string;
  id?: number;
  link?: RecordLink;
  stage?: string;
}

export const dealStages = ['Discovery', 'Qualified', 'Proposal', 'Negotiation', 'Won', 'Lost'] as const;

export const emptySnapshot: Snapshot = Object.freeze({
  activities: [],
  companies: [],
  contacts: [],
  deals: [],
  events: [],
  leads: [],
  quotes: [],
  ticket_updates: [],
  tickets: [],
}) as Snapshot;

// Whether two values read from JSON are equal: the same primitive, or arrays
// or objects with equal members (object keys in any order).
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let index = 0; index < a.length; index++) if (!sameValue(a[index], b[index])) return false;
    return true;
  }
  // Plain loops: this runs for every record of every refresh that changed.
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  let keys = 0;
  for (const key in left) {
    if (!Object.hasOwn(right, key) || !sameValue(left[key], right[key])) return false;
    keys++;
  }
  for (const key in right) if (Object.hasOwn(right, key)) keys--;
  return keys === 0;
}

// The rows of `next`, where each row equal to the earlier row of the same id
// is that earlier object; `earlier` itself when every row is kept in the same
// order.
export function shareRows<T extends { id: number }>(earlier: readonly T[], next: T[]): T[] {
  let byId: Map<number, T> | null = null;
  let unchanged = earlier.length === next.length;
  const rows = next.map((row, index) => {
    // Rows mostly stay where they were; the lookup by id is built only when
    // they moved (a new record comes first).
    let old: T | undefined = earlier[index];
    if (old?.id !== row.id) {
      byId ??= new Map(earlier.map((item) => [item.id, item]));
      old = byId.get(row.id);
    }
    const kept = old !== undefined && sameValue(old, row) ? old : row;
    if (kept !== earlier[index]) unchanged = false;
    return kept;
  });
  return unchanged ? (earlier as T[]) : rows;
}

// A new snapshot that shares with the one shown before whatever did not
// change: equal records keep their objects, unchanged tables their arrays,
// and an unchanged snapshot is the earlier one itself. Lists that draw a row
// per record can so skip every record that kept its object.
export function shareSnapshot(earlier: Snapshot, next: Snapshot): Snapshot {
  const shared: Record<string, unknown> = {};
  let unchanged = Object.keys(earlier).length === Object.keys(next).length;
  for (const [key, rows] of Object.entries(next)) {
    const before = (earlier as unknown as Record<string, unknown>)[key];
    const kept = Array.isArray(before) && Array.isArray(rows) ? shareRows(before, rows) : rows;
    if (kept !== before) unchanged = false;
    shared[key] = kept;
  }
  return unchanged ? earlier : (shared as unknown as Snapshot);
}

// The record an activity belongs to: the first of lead, deal, company and
// contact that is set.
export function activityLink(activity: ActivityRow): RecordLink {
  for (const entity of ['lead', 'deal', 'company', 'contact'] as const) {
    const id = activity[entity];
    if (id) return { entity, id };
  }
  throw new Error('Activity has no linked record');
}

// Today's local date (or the given date's) as YYYY-MM-DD.
export function localDate(date: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function isLatestRevision(data: Snapshot, quote: QuoteRow): boolean {
  return !data.quotes.some((other) => other.number === quote.number && other.revision > quote.revision);
}

// The snapshot array that holds each kind of record.
export const entityCollections = {
  lead: 'leads',
  deal: 'deals',
  company: 'companies',
  contact: 'contacts',
} as const satisfies Record<Entity, keyof Snapshot>;

const moneyFormat = new Intl.NumberFormat('en-LK', { maximumFractionDigits: 0 });
const decimalSign = new Intl.NumberFormat('en-LK').formatToParts(1.5).find((part) => part.type === 'decimal')?.value ?? '.';

// An amount in minor units as "CODE 1,234.56". Whole units and cents are
// written separately, so a sum held as a BigInt is shown exactly.
export function formatMoney(amount: number | bigint | null | undefined, currency: unknown): string {
  let minor: bigint;
  try {
    minor = typeof amount === 'bigint' ? amount : BigInt(Math.round(Number(amount ?? 0)));
  } catch {
    minor = 0n;
  }
  const negative = minor < 0n;
  const size = negative ? -minor : minor;
  const cents = String(size % 100n).padStart(2, '0');
  return `${String(currency ?? '')} ${negative ? '-' : ''}${moneyFormat.format(size / 100n)}${decimalSign}${cents}`;
}

export function quoteNumber(quote: { number: unknown; revision: unknown }): string {
  return `Q-${String(quote.number).padStart(5, '0')} / R${String(quote.revision)}`;
}

export function isOpenDeal(deal: { stage: unknown }): boolean {
  return deal.stage !== 'Won' && deal.stage !== 'Lost';
}
