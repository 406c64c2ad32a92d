import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptySnapshot, type ActivityRow, type DealRow, type Snapshot } from '../records';
import { MyDayPage } from './MyDayPage';
import { clockHands, dayQueues, dealsNeedingNextAction, myFollowUps, myOpenDeals, shownQueue, stageChart, stalledDeals } from './myDay';

const today = '2026-05-10';
const now = new Date(2026, 4, 10, 9, 30).getTime();

const activity = (id: number, due: string | null, fields: Partial<ActivityRow> = {}): ActivityRow => ({
  id,
  name: `Call ${id}`,
  kind: 'Call',
  due,
  owner: 'Ann',
  completed: null,
  lead: null,
  deal: null,
  company: null,
  contact: 5,
  ...fields,
});

const deal = (id: number, fields: Partial<DealRow> = {}): DealRow => ({
  name: `Deal ${id}`,
  stage: 'Discovery',
  value: 1000,
  currency: 'USD',
  next_action: 'Call back',
  owner: 'Ann',
  created: '2026-05-09',
  ...fields,
  id,
});

describe('My Day queues', () => {
  it('keeps only the owner’s open, dated follow-ups, earliest first and stable on ties', () => {
    const rows = [
      activity(6, '2026-05-09'),
      activity(5, '2026-05-11'),
      activity(4, '2026-05-09'),
      activity(3, ''),
      activity(2, '2026-05-01', { completed: '2026-05-01T10:00:00Z' }),
      activity(1, '2026-05-01', { owner: 'ann' }),
      activity(0, '2026-05-01', { owner: 'Ann ' }),
    ];
    expect(myFollowUps(rows, 'Ann').map((row) => row.id)).toEqual([6, 4, 5]);
  });

  it.each([
    ['2026-05-09', 0],
    [today, 1],
    ['2026-05-11', 2],
  ])('puts a follow-up due %s in queue %i', (due, queue) => {
    const queues = dayQueues([activity(1, due, { deal: 9, contact: null })], [], today);
    expect(queues.map((q) => q.rows.length)).toEqual([0, 1, 2].map((i) => (i === queue ? 1 : 0)).concat(0));
    expect(queues[queue].rows[0]).toEqual({ key: 1, name: 'Call 1', detail: `Call · ${due}`, link: { entity: 'deal', id: 9 }, activity: 1 });
  });

  it('lists open deals with stage and value, and chooses the queue shown', () => {
    const deals = myOpenDeals([deal(3, { stage: 'Won' }), deal(2, { owner: 'Bob' }), deal(1, { value: 123456 })], 'Ann');
    const queues = dayQueues([], deals, today);
    expect(queues[3].rows).toEqual([{ key: 1, name: 'Deal 1', detail: 'Discovery · USD 1,234.56', link: { entity: 'deal', id: 1 } }]);
    expect(shownQueue(queues, null)).toBe(1);
    expect(shownQueue(dayQueues([activity(1, '2026-01-01')], [], today), null)).toBe(0);
    expect(shownQueue(queues, 3)).toBe(3);
  });
});

describe('deals that need attention', () => {
  const fifteenDays = 15 * 86400000;
  const old = new Date(now - fifteenDays).toISOString();

  it('needs a next action only without one and without an open activity; stalls without one', () => {
    const deals = [deal(1, { next_action: '  ' }), deal(2, { next_action: '' }), deal(3)];
    const activities = [activity(1, today, { deal: 1 }), activity(2, today, { deal: 2, completed: 'x' })];
    expect(dealsNeedingNextAction(deals, activities).map((row) => row.id)).toEqual([2]);
    expect(stalledDeals(deals, [], now).map((row) => row.id)).toEqual([1, 2]);
  });

  it.each([
    ['created 15 days ago, nothing since', old, [], true],
    ['created 15 days ago, changed yesterday', old, [{ id: 1, entity: 'deal', record: 1, happened: new Date(now - 86400000).toISOString() }], false],
    ['a recent change of another deal or entity', old, [{ id: 1, entity: 'deal', record: 2, happened: today }, { id: 2, entity: 'lead', record: 1, happened: today }], true],
    ['an unreadable creation date and no change', 'soon', [], true],
    ['created 13 days ago', new Date(now - 13 * 86400000).toISOString().slice(0, 10), [], false],
  ])('a deal %s is stalled: %s', (_, created, events, stalled) => {
    expect(stalledDeals([deal(1, { created })], events as Snapshot['events'], now).length).toBe(stalled ? 1 : 0);
  });
});

describe('stage chart and clock', () => {
  it('scales the fullest stage to the top line and leaves empty stages on the bottom', () => {
    const points = stageChart([deal(1), deal(2), deal(3, { stage: 'Proposal' })]);
    expect(points.map(({ x, y, count }) => [x, y, count])).toEqual([
      [45, 40, 2],
      [215, 165, 0],
      [385, 102.5, 1],
      [555, 165, 0],
    ]);
    expect(stageChart([]).map((point) => point.y)).toEqual([165, 165, 165, 165]);
  });

  it('turns the hands by the hour and minute', () => {
    expect(clockHands(new Date(2026, 4, 10, 3, 30))).toEqual({ hour: 105, minute: 180 });
  });
});

describe('MyDayPage', () => {
  afterEach(() => vi.useRealTimers());

  const data: Snapshot = {
    ...emptySnapshot,
    activities: [activity(2, '2026-05-09', { deal: 1, contact: null }), activity(1, '2026-05-12')],
    deals: [deal(1, { next_action: '' }), deal(2, { stage: 'Lost' })],
  };

  it('opens on the overdue queue, keeps the chosen queue, and sends the follow-up actions', () => {
    const open = vi.fn();
    const edit = vi.fn();
    const clock = () => new Date(now);
    const { rerender } = render(<MyDayPage data={data} owner="Ann" open={open} edit={edit} clock={clock} />);
    expect(document.querySelector('.day-banner h2')!.textContent).toBe('Sunday, May 10');
    expect(document.querySelector('.day-queue-panel h2')!.textContent).toBe('Overdue follow-ups');
    expect(document.querySelector('.day-chart')!.getAttribute('aria-label')).toBe('Discovery: 1, Qualified: 0, Proposal: 0, Negotiation: 0');
    expect(document.querySelector('.day-next-card strong')!.textContent).toBe('Call 2');

    fireEvent.click(document.querySelector('.day-next-card .day-complete')!);
    expect(edit).toHaveBeenCalledWith({ action: 'complete', id: 2, link: { entity: 'deal', id: 1 } });
    fireEvent.click(screen.getByRole('button', { name: 'Open related record →' }));
    expect(open).toHaveBeenCalledWith({ entity: 'deal', id: 1 });
    // The deal has an open activity: stalled but not in need of a next action.
    expect(Array.from(document.querySelectorAll('.day-next-summary strong')).map((n) => n.textContent)).toEqual(['0', '1']);

    fireEvent.click(screen.getByRole('button', { name: /^Open deals/ }));
    rerender(<MyDayPage data={{ ...data, activities: [] }} owner="Ann" open={open} edit={edit} clock={clock} />);
    expect(document.querySelector('.day-queue-panel h2')!.textContent).toBe('Open deals');
    expect(screen.getByRole('button', { name: /^Open deals/ }).getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.day-agenda-entry small')!.textContent).toBe('Discovery · USD 10.00');
  });

  it('moves a follow-up from today to overdue after midnight on its timer', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 4, 10, 23, 59, 50));
    const dueToday = { ...emptySnapshot, activities: [activity(1, today)] };
    render(<MyDayPage data={dueToday} owner="Ann" open={vi.fn()} edit={vi.fn()} />);
    expect(document.querySelector('.day-queue-panel h2')!.textContent).toBe("Today's activities");
    act(() => vi.advanceTimersByTime(15000));
    expect(document.querySelector('.day-queue-panel h2')!.textContent).toBe('Overdue follow-ups');
  });

  it('shows the empty texts to a user with nothing of their own', () => {
    render(<MyDayPage data={data} owner="Bob" open={vi.fn()} edit={vi.fn()} clock={() => new Date(now)} />);
    expect(document.querySelector('.day-next-panel h2')!.textContent).toBe('All caught up');
    expect(document.querySelector('.day-queue-panel .day-empty')!.textContent).toBe('No activities scheduled for today.');
    expect(document.querySelector('.day-chart-line')!.getAttribute('points')).toBe('45,165 215,165 385,165 555,165');
  });
});
