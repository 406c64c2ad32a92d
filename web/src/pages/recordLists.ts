// What the record list pages and the record details show, worked out from the
// snapshot alone: search, the table cells and the links between records.
import {
  activityLink,
  entityCollections,
  type ActivityRow,
  type DealRow,
  type RecordLink,
  type Snapshot,
} from '../records';
import { searchFold } from '../search';

type Row = Record<string, unknown> & { id: number };

// A field as text: missing, null, zero and the empty text are all empty.
export function fieldText(value: unknown): string {
  return value ? String(value) : '';
}

// The rows of which any field contains the search text (case-insensitive,
// the search text trimmed); an empty search matches every row. Rows keep
// their order.
export function searchRows<T>(rows: readonly T[], search: string, fields: (row: T) => unknown[]): T[] {
  const needle = searchFold(search.trim());
  if (!needle) return rows as T[];
  return rows.filter((row) => fields(row).some((value) => searchFold(fieldText(value)).includes(needle)));
}

// Table rows kept per record object: a record that keeps its object (an
// unchanged record across refreshes), and whose other inputs (values its
// cells take from other records, compared with Object.is) stay the same,
// keeps its row object, and the table skips that row.
export function createRowCache<Row>() {
  const kept = new WeakMap<object, { inputs: unknown[]; row: Row }>();
  return (record: object, inputs: unknown[], build: () => Row): Row => {
    const entry = kept.get(record);
    if (entry && entry.inputs.length === inputs.length && entry.inputs.every((value, index) => Object.is(value, inputs[index]))) {
      return entry.row;
    }
    const row = build();
    kept.set(record, { inputs, row });
    return row;
  };
}

export function nameById(rows: readonly Row[]): Map<number, string> {
  return new Map(rows.map((row) => [row.id, fieldText(row.name)]));
}

// Lead ids for which a deal exists.
export function convertedLeads(deals: readonly DealRow[]): Set<number> {
  const ids = new Set<number>();
  for (const deal of deals) if (deal.lead) ids.add(deal.lead as number);
  return ids;
}

// The earliest due date among each lead's open activities.
export function nextFollowUps(activities: readonly ActivityRow[]): Map<number, string> {
  const next = new Map<number, string>();
  for (const activity of activities) {
    if (!activity.lead || activity.completed || !activity.due) continue;
    const current = next.get(activity.lead);
    if (current === undefined || activity.due < current) next.set(activity.lead, activity.due);
  }
  return next;
}

export function contactCounts(contacts: readonly Row[]): Map<number, number> {
  const counts = new Map<number, number>();
  for (const contact of contacts) {
    const company = contact.company as number | null;
    if (company) counts.set(company, (counts.get(company) ?? 0) + 1);
  }
  return counts;
}

export function activityStatus(activity: ActivityRow, today: string): string {
  if (activity.completed) return 'Complete';
  return activity.due !== null && activity.due < today ? 'Overdue' : 'Scheduled';
}

export function hasCustomerRecords(data: Snapshot): boolean {
  return data.leads.length + data.deals.length + data.contacts.length + data.companies.length > 0;
}

export function findRecord(data: Snapshot, link: RecordLink): Row | undefined {
  return (data[entityCollections[link.entity]] as Row[]).find((row) => row.id === link.id);
}

export interface TimelineEntry {
  key: string;
  message: string;
  date: string;
  label: 'History' | 'Upcoming';
}

export interface RecordRelations {
  record: Row;
  contacts: Set<number>;
  deals: DealRow[];
  activities: ActivityRow[];
  timeline: TimelineEntry[];
}

// Everything the details of one record draw on: the related contacts and
// deals, the activities that concern it and its timeline.
export function recordRelations(data: Snapshot, link: RecordLink): RecordRelations | null {
  const record = findRecord(data, link);
  if (!record) return null;
  const contacts = new Set<number>();
  if (link.entity === 'company') {
    for (const contact of data.contacts) if (contact.company === link.id) contacts.add(contact.id);
  } else if (link.entity === 'contact') {
    contacts.add(link.id);
  } else if (link.entity === 'lead' && record.contact) {
    contacts.add(record.contact as number);
  }
  const deals =
    link.entity === 'deal'
      ? data.deals.filter((deal) => deal.id === link.id)
      : link.entity === 'lead'
        ? data.deals.filter((deal) => deal.lead === link.id)
        : data.deals.filter((deal) => contacts.has(deal.contact as number));
  const dealIds = new Set(deals.map((deal) => deal.id));
  const dealLeads = new Set(deals.map((deal) => deal.lead).filter(Boolean));

  const concerns = (kind: unknown, id: unknown): boolean =>
    (kind === link.entity && id === link.id) ||
    (kind === 'contact' && contacts.has(id as number)) ||
    (kind === 'company' && link.entity === 'lead' && !!id && id === record.company) ||
    (kind === 'deal' && dealIds.has(id as number)) ||
    (kind === 'lead' && !!id && dealLeads.has(id));

  const activities = data.activities.filter((activity) => {
    const linked = activityLink(activity);
    return concerns(linked.entity, linked.id);
  });

  const entries: TimelineEntry[] = [];
  for (const event of data.events) {
    if (concerns(event.entity, event.record)) {
      entries.push({ key: `e${event.id}`, message: fieldText(event.message), date: fieldText(event.happened), label: 'History' });
    }
  }
  for (const activity of activities) {
    if (activity.completed) continue;
    entries.push({
      key: `a${activity.id}`,
      message: `${activity.kind} planned · ${activity.name}`,
      date: `${activity.due ?? ''}T00:00:00`,
      label: 'Upcoming',
    });
  }
  // Newest first; the sort is stable, so equal dates keep history first.
  const timeline = entries.sort((a, b) => b.date.localeCompare(a.date));
  return { record, contacts, deals, activities, timeline };
}

export const factColumns: [string, string][] = [
  ['owner', 'Owner'],
  ['email', 'Email address'],
  ['phone', 'Phone'],
  ['address', 'Address'],
  ['job_title', 'Job title'],
  ['preferred_contact', 'Preferred contact method'],
  ['company_name', 'Company'],
  ['status', 'Status'],
  ['source', 'Lead source'],
  ['tags', 'Tags'],
  ['notes', 'Notes'],
  ['stage', 'Stage'],
  ['expected', 'Expected close date'],
  ['next_action', 'Next action'],
  ['reason', 'Loss reason'],
  ['probability', 'Probability (%)'],
];

// The label and text of every fact column the record holds with a value.
export function recordFacts(record: Row): [string, string][] {
  return factColumns
    .filter(([column]) => Object.hasOwn(record, column) && record[column] !== null && record[column] !== undefined && String(record[column]) !== '')
    .map(([column, label]) => [label, String(record[column])]);
}
