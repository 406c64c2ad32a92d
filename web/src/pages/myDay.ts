// The user's own day, worked out from the snapshot: follow-up queues, open
// deals, the stage chart and the deals that need attention. "Today" and
// "now" are passed in, so that every function here is pure.
import { activityLink, formatMoney, isOpenDeal, type ActivityRow, type DealRow, type RecordLink, type Snapshot } from '../records';
import { fieldText } from './recordLists';

export interface QueueRow {
  key: number;
  name: string;
  detail: string;
  link: RecordLink;
  activity?: number;
}

export interface Queue {
  label: string;
  icon: string;
  caption: string;
  empty: string;
  rows: QueueRow[];
}

// The owner's open activities with a due date, earliest first; equal dates
// keep snapshot order.
export function myFollowUps(activities: readonly ActivityRow[], owner: string): ActivityRow[] {
  return activities
    .filter((activity) => activity.owner === owner && !activity.completed && !!activity.due)
    .map((activity, index) => ({ activity, index }))
    .sort((a, b) => a.activity.due!.localeCompare(b.activity.due!) || a.index - b.index)
    .map(({ activity }) => activity);
}

export function myOpenDeals(deals: readonly DealRow[], owner: string): DealRow[] {
  return deals.filter((deal) => deal.owner === owner && isOpenDeal(deal));
}

function activityRow(activity: ActivityRow): QueueRow {
  return {
    key: activity.id,
    name: activity.name,
    detail: `${activity.kind} · ${activity.due}`,
    link: activityLink(activity),
    activity: activity.id,
  };
}

export function dayQueues(followUps: readonly ActivityRow[], deals: readonly DealRow[], today: string): Queue[] {
  const due = (test: (date: string) => boolean) => followUps.filter((activity) => test(activity.due!)).map(activityRow);
  return [
    { label: 'Overdue follow-ups', icon: 'clock', caption: 'Needs attention', empty: 'No overdue follow-ups.', rows: due((d) => d < today) },
    {
      label: "Today's activities",
      icon: 'calendar',
      caption: 'Scheduled for today',
      empty: 'No activities scheduled for today.',
      rows: due((d) => d === today),
    },
    { label: 'Upcoming activities', icon: 'calendar', caption: 'Coming up next', empty: 'No upcoming activities.', rows: due((d) => d > today) },
    {
      label: 'Open deals',
      icon: 'chart',
      caption: 'In your pipeline',
      empty: 'No open deals assigned to you.',
      rows: deals.map((deal) => ({
        key: deal.id,
        name: deal.name,
        detail: `${deal.stage} · ${formatMoney(deal.value as number, deal.currency)}`,
        link: { entity: 'deal', id: deal.id },
      })),
    },
  ];
}

// The queue shown: the chosen one, else the overdue queue when it has rows,
// else today's.
export function shownQueue(queues: readonly Queue[], chosen: number | null): number {
  if (chosen !== null) return chosen;
  return queues[0].rows.length > 0 ? 0 : 1;
}

// Open deals with no next action and no open activity of their own.
export function dealsNeedingNextAction(deals: readonly DealRow[], activities: readonly ActivityRow[]): DealRow[] {
  const planned = new Set(activities.filter((activity) => !activity.completed && activity.deal).map((activity) => activity.deal));
  return deals.filter((deal) => !fieldText(deal.next_action).trim() && !planned.has(deal.id));
}

export const stallAfterMs = 1209600000;

function momentOf(text: unknown): number {
  const value = typeof text === 'string' ? Date.parse(text) : NaN;
  return Number.isNaN(value) ? 0 : value;
}

// Open deals with no next action, or with no change for more than 14 days
// (the creation date and every change-log row of the deal count as changes).
export function stalledDeals(deals: readonly DealRow[], events: Snapshot['events'], now: number): DealRow[] {
  const lastChange = new Map<number, number>();
  for (const event of events) {
    if (event.entity !== 'deal') continue;
    const id = event.record as number;
    const moment = momentOf(event.happened);
    if (moment > (lastChange.get(id) ?? -Infinity)) lastChange.set(id, moment);
  }
  return deals.filter((deal) => {
    if (!fieldText(deal.next_action).trim()) return true;
    const last = Math.max(momentOf(deal.created), lastChange.get(deal.id) ?? 0);
    return now - last > stallAfterMs;
  });
}

export const chartStages = ['Discovery', 'Qualified', 'Proposal', 'Negotiation'] as const;

export interface ChartPoint {
  stage: string;
  count: number;
  x: number;
  y: number;
}

// The stage chart of a 600 x 190 drawing: the fullest stage at y 40, an
// empty stage on the bottom line at y 165.
export function stageChart(deals: readonly DealRow[]): ChartPoint[] {
  const counts = chartStages.map((stage) => deals.filter((deal) => deal.stage === stage).length);
  const most = Math.max(...counts) || 1;
  return chartStages.map((stage, i) => ({ stage, count: counts[i], x: 45 + 170 * i, y: 165 - (counts[i] * 125) / most }));
}

export function chartDescription(points: readonly ChartPoint[]): string {
  return points.map((point) => `${point.stage}: ${point.count}`).join(', ');
}

// The clock hands' turns in degrees.
export function clockHands(moment: Date): { hour: number; minute: number } {
  const hours = moment.getHours();
  const minutes = moment.getMinutes();
  return { hour: hours * 30 + minutes / 2, minute: minutes * 6 };
}
