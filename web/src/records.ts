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
