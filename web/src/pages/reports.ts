// Sales figures from the snapshot for one owner (or all) and an optional
// inclusive date range. Money sums are BigInt, so they stay exact however
// many deals they add up.
import { isOpenDeal, type Snapshot } from '../records';

export interface ReportFilter {
  owner: string;
  from: string;
  through: string;
}

// Whether a record with this date and owner counts: with any date bound
// set, a record without the date does not.
export function counts(filter: ReportFilter, date: unknown, owner: unknown): boolean {
  if (filter.owner && filter.owner !== owner) return false;
  if (!filter.from && !filter.through) return true;
  const text = typeof date === 'string' ? date : '';
  if (!text) return false;
  return (!filter.from || text >= filter.from) && (!filter.through || text <= filter.through);
}

export interface CurrencyFigures {
  currency: string;
  open: bigint;
  weighted: bigint;
  won: bigint;
}

export interface Report {
  currencies: CurrencyFigures[];
  periodLeads: number;
  convertedLeads: number;
  overdue: number;
}

function minor(value: unknown): bigint {
  const number = Number(value ?? 0);
  return Number.isFinite(number) ? BigInt(Math.round(number)) : 0n;
}

// Division rounding halves up (towards positive infinity).
function roundedHundredth(total: bigint): bigint {
  const shifted = total + 50n;
  const quotient = shifted / 100n;
  return shifted % 100n < 0n ? quotient - 1n : quotient;
}

export function salesReport(data: Pick<Snapshot, 'deals' | 'leads' | 'activities'>, filter: ReportFilter, today: string): Report {
  const sums = new Map<string, { open: bigint; weightedTimesHundred: bigint; won: bigint }>();
  const sum = (currency: unknown) => {
    const key = String(currency ?? '');
    let entry = sums.get(key);
    if (!entry) sums.set(key, (entry = { open: 0n, weightedTimesHundred: 0n, won: 0n }));
    return entry;
  };
  for (const deal of data.deals) {
    if (isOpenDeal(deal)) {
      if (!counts(filter, deal.expected, deal.owner)) continue;
      const entry = sum(deal.currency);
      const value = minor(deal.value);
      entry.open += value;
      entry.weightedTimesHundred += value * minor(deal.probability);
    } else if (deal.stage === 'Won' && counts(filter, deal.closed, deal.owner)) {
      sum(deal.currency).won += minor(deal.value);
    }
  }
  const currencies = [...sums.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((currency) => {
      const entry = sums.get(currency)!;
      return { currency, open: entry.open, weighted: roundedHundredth(entry.weightedTimesHundred), won: entry.won };
    });

  const dealLeads = new Set(data.deals.map((deal) => deal.lead).filter(Boolean));
  const leads = data.leads.filter((lead) => counts(filter, lead.created, lead.owner));
  const overdue = data.activities.filter(
    (activity) => !activity.completed && !!activity.due && activity.due < today && counts(filter, activity.due, activity.owner),
  ).length;
  return {
    currencies,
    periodLeads: leads.length,
    convertedLeads: leads.filter((lead) => dealLeads.has(lead.id)).length,
    overdue,
  };
}

// 100 × converted ÷ leads with one decimal, halves rounded up. Counted in
// whole tenths of a per cent, so no binary fraction decides the rounding
// (7 of 2,000 is exactly 0.35 and shows 0.4).
export function conversionRate(converted: number, leads: number): string {
  if (leads === 0) return '—';
  const tenths = Math.floor((2000 * converted + leads) / (2 * leads));
  return `${Math.floor(tenths / 10)}.${tenths % 10}%`;
}

// The owners an administrator can choose: the account's own name and every
// owner of a lead, activity or deal, in code-unit order.
export function ownerChoices(data: Pick<Snapshot, 'deals' | 'leads' | 'activities'>, self: string): string[] {
  const names = new Set<string>([self]);
  for (const rows of [data.leads, data.activities, data.deals] as Record<string, unknown>[][]) {
    for (const row of rows) if (typeof row.owner === 'string') names.add(row.owner);
  }
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}
