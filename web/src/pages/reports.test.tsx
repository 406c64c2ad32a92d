import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { emptySnapshot, type ActivityRow, type DealRow, type Snapshot } from '../records';
import { ReportsPage } from './ReportsPage';
import { conversionRate, counts, ownerChoices, salesReport } from './reports';

const today = '2026-05-10';
const all = { owner: '', from: '', through: '' };

const deal = (id: number, fields: Partial<DealRow>): DealRow => ({
  name: `Deal ${id}`,
  stage: 'Discovery',
  value: 0,
  probability: 0,
  currency: 'USD',
  expected: '',
  closed: '',
  owner: 'Ann',
  lead: null,
  ...fields,
  id,
});

const activity = (id: number, due: string, fields: Partial<ActivityRow> = {}): ActivityRow => ({
  id,
  name: `Call ${id}`,
  kind: 'Call',
  due,
  owner: 'Ann',
  completed: null,
  lead: 1,
  deal: null,
  company: null,
  contact: null,
  ...fields,
});

const data = (fields: Partial<Snapshot>): Snapshot => ({ ...emptySnapshot, ...fields });

describe('report figures', () => {
  it.each([
    ['no bounds, undated', all, '', 'Ann', true],
    ['from set, undated', { ...all, from: '2026-01-01' }, '', 'Ann', false],
    ['on the through date', { ...all, through: '2026-05-31' }, '2026-05-31', 'Ann', true],
    ['after the through date', { ...all, through: '2026-05-31' }, '2026-06-01', 'Ann', false],
    ['on the from date', { ...all, from: '2026-05-01' }, '2026-05-01', 'Ann', true],
    ['another owner', { ...all, owner: 'Ann' }, '', 'ann', false],
  ])('record test: %s', (_, filter, date, owner, expected) => {
    expect(counts(filter, date, owner)).toBe(expected);
  });

  it('sums open, weighted and won values per currency, sorted', () => {
    const report = salesReport(
      data({
        deals: [
          deal(1, { value: 100000, probability: 50 }),
          deal(2, { value: 50000, probability: 25 }),
          deal(3, { value: 999, probability: 100, currency: 'EUR', stage: 'Won', closed: '2026-05-01' }),
          deal(4, { value: 777, stage: 'Lost', closed: '2026-05-01' }),
        ],
      }),
      all,
      today,
    );
    expect(report.currencies).toEqual([
      { currency: 'EUR', open: 0n, weighted: 0n, won: 999n },
      { currency: 'USD', open: 150000n, weighted: 62500n, won: 0n },
    ]);
  });

  it('rounds the weighted forecast once, after summing, halves up', () => {
    const thirds = Array.from({ length: 3 }, (_, i) => deal(i, { value: 1, probability: 50 }));
    expect(salesReport(data({ deals: thirds }), all, today).currencies[0].weighted).toBe(2n);
    expect(salesReport(data({ deals: [deal(1, { value: 1, probability: 49 })] }), all, today).currencies[0].weighted).toBe(0n);
  });

  it('stays exact past the range of floating-point numbers', () => {
    const big = Array.from({ length: 4000 }, (_, i) => deal(i, { value: 2 ** 52 + 1, probability: 100 }));
    const [usd] = salesReport(data({ deals: big }), all, today).currencies;
    expect(usd.open).toBe(4000n * (2n ** 52n + 1n));
    expect(usd.weighted).toBe(usd.open);
  });

  it('counts period leads, converted ones and overdue activities', () => {
    const report = salesReport(
      data({
        leads: [
          { id: 1, owner: 'Ann', created: '2026-05-01' },
          { id: 2, owner: 'Ann', created: '2026-05-02' },
          { id: 3, owner: 'Ann', created: '2026-05-03' },
          { id: 4, owner: 'Ann', created: '2026-04-30' },
        ],
        deals: [deal(1, { lead: 2 }), deal(2, { lead: 4 })],
        activities: [activity(1, '2026-05-09'), activity(2, today), activity(3, '2026-05-01', { completed: 'x' }), activity(4, '2026-05-01', { owner: 'Bob' })],
      }),
      { owner: 'Ann', from: '2026-05-01', through: '' },
      today,
    );
    expect([report.convertedLeads, report.periodLeads, report.overdue]).toEqual([1, 3, 1]);
    expect(conversionRate(1, 3)).toBe('33.3%');
    expect(conversionRate(0, 0)).toBe('—');
  });

  it.each([
    [7, 2000, '0.4%'],
    [1, 8, '12.5%'],
    [1, 16, '6.3%'],
    [3, 80, '3.8%'],
    [2, 3, '66.7%'],
    [1, 2000, '0.1%'],
    [1, 2001, '0.0%'],
    [0, 5, '0.0%'],
    [5, 5, '100.0%'],
  ])('conversion rate of %i in %i leads reads %s, halves rounded up', (converted, leads, shown) => {
    expect(conversionRate(converted, leads)).toBe(shown);
  });

  it('offers the owners of leads, activities and deals in code-unit order', () => {
    const choices = ownerChoices(
      data({ leads: [{ id: 1, owner: 'beta' }], deals: [deal(1, { owner: 'Gamma' })], contacts: [{ id: 1, owner: 'Zed' }] }),
      'Ann',
    );
    expect(choices).toEqual(['Ann', 'Gamma', 'beta']);
  });
});

describe('ReportsPage', () => {
  const snapshot = data({
    deals: [deal(1, { value: 100000, probability: 50, owner: 'Bob' }), deal(2, { value: 50000, probability: 25, expected: '2026-06-01' })],
  });
  const account = (role: string) => ({ name: 'Ann', email: '', picture: null, role, workspace: 'ws' });
  const cells = () => Array.from(document.querySelectorAll('tbody td')).map((cell) => cell.textContent);

  it('starts an administrator at all owners and narrows by owner and date', () => {
    render(<ReportsPage data={snapshot} account={account('administrator')} today={() => today} />);
    const owner = screen.getByRole('combobox') as HTMLSelectElement;
    expect(owner.disabled).toBe(false);
    expect(Array.from(owner.options).map((option) => option.textContent)).toEqual(['All owners', 'Ann', 'Bob']);
    expect(cells()).toEqual(['USD', 'USD 1,500.00', 'USD 625.00', 'USD 0.00']);
    fireEvent.change(document.querySelector('input[type=date]')!, { target: { value: '2026-01-01' } });
    expect(cells()).toEqual(['USD', 'USD 500.00', 'USD 125.00', 'USD 0.00']);
    expect((document.querySelectorAll('input[type=date]')[1] as HTMLInputElement).min).toBe('2026-01-01');
    fireEvent.change(document.querySelectorAll('input[type=date]')[1], { target: { value: '2026-05-31' } });
    expect(document.querySelector('.empty-state')!.textContent).toBe('No deals in this period.');
    expect(document.querySelector('.metrics strong')!.textContent).toBe('—');
  });

  it('fixes a salesperson to their own records', () => {
    render(<ReportsPage data={snapshot} account={account('salesperson')} today={() => today} />);
    const owner = screen.getByRole('combobox') as HTMLSelectElement;
    expect(owner.disabled).toBe(true);
    expect(Array.from(owner.options).map((option) => option.value)).toEqual(['Ann']);
    expect(cells()).toEqual(['USD', 'USD 500.00', 'USD 125.00', 'USD 0.00']);
  });
});
