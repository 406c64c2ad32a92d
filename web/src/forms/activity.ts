// The activity form's values, messages and input; the field lists of the
// deal, conversion, completion and reschedule forms and how their values
// become the action's input.
import type { Field } from '../components/fields';
import { dealStages, localDate, type EditorRequest, type Entity, type RecordLink, type Snapshot } from '../records';
import { dateMessage, text, type Row } from './rules';

export const activityKinds = [
  { kind: 'Call', symbol: '☎', hint: 'Speak with a customer', subject: 'Call to discuss the proposal' },
  { kind: 'Meeting', symbol: '▣', hint: 'Meet or present', subject: 'Product demonstration' },
  { kind: 'Task', symbol: '✓', hint: 'Get something done', subject: 'Send quotation' },
  { kind: 'Note', symbol: '✎', hint: 'Record an update now', subject: 'Customer update' },
] as const;

export const recordKinds: Array<{ entity: Entity; tab: string; singular: string; rows: keyof Snapshot }> = [
  { entity: 'lead', tab: 'Leads', singular: 'Lead', rows: 'leads' },
  { entity: 'deal', tab: 'Deals', singular: 'Deal', rows: 'deals' },
  { entity: 'contact', tab: 'Contacts', singular: 'Contact', rows: 'contacts' },
  { entity: 'company', tab: 'Companies', singular: 'Company', rows: 'companies' },
];

export const currencies = ['LKR', 'USD', 'EUR', 'GBP', 'INR', 'AUD', 'CAD', 'SGD', 'AED'];

export function recordKind(entity: Entity) {
  return recordKinds.find((kind) => kind.entity === entity)!;
}

export function kindRows(data: Snapshot, entity: Entity): Row[] {
  return data[recordKind(entity).rows] as Row[];
}

// The local date `days` days after today, counted from noon so that a change
// of daylight saving time never moves it to another day.
export function dateInDays(days: number, now: Date = new Date()): string {
  const noon = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12);
  noon.setDate(noon.getDate() + days);
  return localDate(noon);
}

export interface ActivityValues {
  entity: Entity;
  record: number | null;
  kind: string;
  name: string;
  due: string;
  owner: string;
  outcome: string;
}

export function initialActivityValues(data: Snapshot, owner: string, link?: RecordLink, today: string = localDate()): ActivityValues {
  const entity =
    link?.entity ?? (['lead', 'contact', 'company', 'deal'] as const).find((kind) => kindRows(data, kind).length > 0) ?? 'lead';
  return { entity, record: link?.id ?? null, kind: 'Call', name: '', due: today, owner, outcome: '' };
}

export type ActivityKey = 'record' | 'name' | 'due' | 'owner';

export function activityMessages(data: Snapshot, values: ActivityValues, today: string): Partial<Record<ActivityKey, string>> {
  const messages: Partial<Record<ActivityKey, string>> = {};
  if (!kindRows(data, values.entity).some((row) => row.id === values.record)) messages.record = 'Choose a related record.';
  if (!values.name.trim()) messages.name = 'Enter a subject.';
  const year = dateMessage(values.due);
  if (!values.due) messages.due = 'Choose a date.';
  else if (year) messages.due = year;
  else if (values.due < today) messages.due = 'Choose today or a future date.';
  if (!values.owner.trim()) messages.owner = 'Enter an owner.';
  return messages;
}

export function activityInput(values: ActivityValues): Record<string, unknown> {
  return {
    entity: values.entity,
    record: values.record,
    kind: values.kind,
    name: values.name.trim(),
    due: values.due,
    owner: values.owner.trim(),
    outcome: values.outcome.trim(),
  };
}

// An entered amount in minor units: the nearest integer to the amount times
// 100, halves going up, worked on the decimal digits so that 0.29 gives 29.
export function minorUnits(entered: string): number {
  const match = /^\s*(\d*)(?:\.(\d*))?\s*$/.exec(entered);
  if (!match || (!match[1] && !match[2])) return Math.round(Number(entered) * 100);
  const fraction = (match[2] ?? '').padEnd(3, '0');
  const cents = Number(match[1] || '0') * 100 + Number(fraction.slice(0, 2));
  return Number(fraction[2]) >= 5 ? cents + 1 : cents;
}

const amount = { type: 'number', required: true, min: 0, max: '9999999999.99', step: '0.01' };
const percent = { type: 'number', required: true, min: 0, max: 100, step: 1 };

export function dealFields(deal: Row | undefined, stage?: string): Field[] {
  const value = deal?.value;
  return [
    { key: 'name', label: 'Deal name', initial: text(deal, 'name'), required: true },
    { key: 'stage', label: 'Stage', options: [...dealStages], initial: stage ?? text(deal, 'stage') },
    { key: 'owner', label: 'Owner', initial: text(deal, 'owner'), required: true },
    { key: 'value', label: 'Deal value', initial: typeof value === 'number' ? value / 100 : '', ...amount },
    { key: 'currency', label: 'Currency', options: currencies, initial: text(deal, 'currency') },
    { key: 'probability', label: 'Probability (%)', initial: typeof deal?.probability === 'number' ? deal.probability : '', ...percent },
    { key: 'expected', label: 'Expected close date', type: 'date', initial: text(deal, 'expected') },
    { key: 'next_action', label: 'Next action', initial: text(deal, 'next_action') },
    { key: 'reason', label: 'Loss reason (required when lost)', initial: text(deal, 'reason') },
  ];
}

const choiceId = (row: Row | undefined, key: string) => (typeof row?.[key] === 'number' ? String(row[key]) : '');

export function convertFields(data: Snapshot, lead: Row | undefined): Field[] {
  return [
    {
      key: 'contact',
      label: 'Contact',
      searchable: true,
      options: [['', 'Create contact from lead'], ...data.contacts.map((row): [string, string] => [String(row.id), `${text(row, 'name')} · #${row.id}`])],
      initial: choiceId(lead, 'contact'),
    },
    {
      key: 'company',
      label: 'Company for new contact',
      searchable: true,
      options: [
        ['', 'Use company name from lead'],
        ['individual', 'Keep as individual'],
        ...data.companies.map((row): [string, string] => [String(row.id), `${text(row, 'name')} · #${row.id}`]),
      ],
      initial: choiceId(lead, 'company'),
    },
    { key: 'name', label: 'Deal name', initial: `${text(lead, 'name')} opportunity`, required: true },
    { key: 'value', label: 'Deal value', initial: 0, ...amount },
    { key: 'currency', label: 'Currency', options: currencies, initial: 'LKR' },
    { key: 'probability', label: 'Probability (%)', initial: 50, ...percent },
    { key: 'expected', label: 'Expected close date', type: 'date', initial: '' },
    { key: 'next_action', label: 'Next action', initial: '' },
  ];
}

export function completeFields(): Field[] {
  return [
    { key: 'outcome', label: 'Outcome', required: true },
    { key: 'next_due', label: 'Next follow-up date', type: 'date' },
    { key: 'next_kind', label: 'Next activity type', options: ['Call', 'Meeting', 'Task'], initial: 'Call' },
    { key: 'next_name', label: 'Next activity subject' },
  ];
}

export function rescheduleFields(activity: Row | undefined, today: string = localDate()): Field[] {
  return [{ key: 'due', label: 'New due date', type: 'date', required: true, initial: text(activity, 'due') || today }];
}

const chosenId = (value: string | undefined) => (value && /^\d+$/.test(value) ? Number(value) : null);

// The input of a field-list form's action from its values (all texts).
export function fieldInput(editor: EditorRequest, values: Record<string, string>): Record<string, unknown> {
  const input: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(values)) {
    Object.defineProperty(input, key, { value, enumerable: true, writable: true, configurable: true });
  }
  if (editor.id !== undefined) input.id = editor.id;
  if (editor.action === 'deal' || editor.action === 'convert') {
    input.value = minorUnits(values.value ?? '');
    input.probability = Number(values.probability);
  }
  if ('company' in values) input.company = chosenId(values.company);
  if (editor.action === 'convert') {
    input.lead = editor.id;
    input.contact = chosenId(values.contact);
    input.individual = values.company === 'individual';
  }
  return input;
}
