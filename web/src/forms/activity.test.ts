import { afterEach, describe, expect, it } from 'vitest';
import { emptySnapshot, type Snapshot } from '../records';
import { activityInput, activityMessages, convertFields, dateInDays, dealFields, fieldInput, initialActivityValues, minorUnits, rescheduleFields } from './activity';

const today = '2026-12-13';

describe('activity form', () => {
  const data: Snapshot = { ...emptySnapshot, contacts: [{ id: 4, name: 'Nina' }], deals: [{ id: 9, name: 'Fleet', stage: 'Proposal' }] };

  it.each([
    { name: 'a link preselects its kind and record', data, link: { entity: 'deal' as const, id: 9 }, entity: 'deal', record: 9 },
    { name: 'without a link: the first kind with records, leads before contacts before deals', data, link: undefined, entity: 'contact', record: null },
    { name: 'an empty workspace starts on leads', data: emptySnapshot, link: undefined, entity: 'lead', record: null },
  ])('$name', ({ data, link, entity, record }) => {
    expect(initialActivityValues(data, 'Ann', link, today)).toStrictEqual({ entity, record, kind: 'Call', name: '', due: today, owner: 'Ann', outcome: '' });
  });

  it('checks record, subject, date and owner; a past date is refused for notes too', () => {
    const values = { ...initialActivityValues(data, ' ', undefined, today), kind: 'Note', record: 9, due: '2026-12-12' };
    expect(activityMessages(data, values, today)).toEqual({
      record: 'Choose a related record.',
      name: 'Enter a subject.',
      due: 'Choose today or a future date.',
      owner: 'Enter an owner.',
    });
    expect(activityMessages(data, { ...values, due: '' }, today).due).toBe('Choose a date.');
    const ready = { ...values, record: 4, name: ' Visit ', owner: ' Ann ', due: today, outcome: ' ok ' };
    expect(activityMessages(data, ready, today)).toEqual({});
    expect(activityInput(ready)).toStrictEqual({ entity: 'contact', record: 4, kind: 'Note', name: 'Visit', due: today, owner: 'Ann', outcome: 'ok' });
  });

  // A year of more than four digits reads as before or after today as text.
  it.each([
    ['185050-01-01', 'Enter a valid date.'],
    ['285050-01-01', 'Enter a valid date.'],
    ['9999-12-31', undefined],
  ])('a due date of %s', (due, message) => {
    const values = { ...initialActivityValues(data, 'Ann', { entity: 'deal', id: 9 }, today), name: 'Visit', due };
    expect(activityMessages(data, values, today).due).toBe(message);
  });

  describe('dates a number of days ahead', () => {
    const zone = process.env.TZ;
    afterEach(() => {
      process.env.TZ = zone;
    });
    it.each([
      // London's clocks go forward on 29 March and back on 25 October 2026:
      // a day added as 24 hours would land on the wrong date here.
      ['Europe/London', [2026, 2, 28, 23, 30], 1, '2026-03-29'],
      ['Europe/London', [2026, 2, 28, 0, 30], 7, '2026-04-04'],
      ['Europe/London', [2026, 9, 25, 0, 30], 1, '2026-10-26'],
      ['America/Santiago', [2026, 8, 5, 23, 50], 1, '2026-09-06'],
      ['UTC', [2026, 11, 31, 23, 59], 1, '2027-01-01'],
      ['UTC', [2026, 11, 13, 8, 0], 0, '2026-12-13'],
    ] as const)('%s %j plus %i days', (tz, [y, m, d, h, min], days, expected) => {
      process.env.TZ = tz;
      expect(dateInDays(days, new Date(y, m, d, h, min))).toBe(expected);
    });
  });
});

describe('field-list forms', () => {
  it.each([
    ['1999.99', 199999],
    ['0.29', 29],
    ['1500', 150000],
    ['0.005', 1],
    ['.5', 50],
    ['9999999999.99', 999999999999],
  ])('amount %s is %i minor units', (entered, minor) => {
    expect(minorUnits(entered)).toBe(minor);
  });

  it('the deal form starts from the deal, in major units, with a requested stage', () => {
    const deal = { id: 3, name: 'Fleet', stage: 'Proposal', owner: 'Ann', value: 150000, currency: 'USD', probability: 40, expected: '', next_action: '', reason: '' };
    const fields = dealFields(deal, 'Lost');
    expect(Object.fromEntries(fields.map((field) => [field.key, field.initial]))).toMatchObject({ stage: 'Lost', value: 1500, probability: 40, currency: 'USD' });
    const values = { name: ' Fleet ', stage: 'Lost', owner: 'Ann', value: '1999.99', currency: 'USD', probability: '0', expected: '', next_action: '', reason: 'Price' };
    expect(fieldInput({ action: 'deal', id: 3 }, values)).toStrictEqual({ ...values, id: 3, value: 199999, probability: 0 });
  });

  it.each([
    { name: 'keep as individual', company: 'individual', contact: '', sent: { company: null, individual: true, contact: null } },
    { name: 'use the lead’s company name', company: '', contact: '8', sent: { company: null, individual: false, contact: 8 } },
    { name: 'a saved company', company: '5', contact: '', sent: { company: 5, individual: false, contact: null } },
  ])('conversion: $name', ({ company, contact, sent }) => {
    const values = { contact, company, name: 'Zoe opportunity', value: '0.29', currency: 'LKR', probability: '50', expected: '', next_action: '' };
    expect(fieldInput({ action: 'convert', id: 7 }, values)).toStrictEqual({ ...values, ...sent, id: 7, lead: 7, value: 29, probability: 50 });
  });

  it('the conversion form preselects the lead’s contact and names the deal after the lead', () => {
    const data: Snapshot = { ...emptySnapshot, contacts: [{ id: 8, name: 'Zoe' }], companies: [{ id: 5, name: 'Zen' }] };
    const fields = convertFields(data, { id: 7, name: 'Zoe', contact: 8, company: null });
    expect(fields.map((field) => field.initial).slice(0, 3)).toEqual(['8', '', 'Zoe opportunity']);
    expect(fields[0].options).toEqual([['', 'Create contact from lead'], ['8', 'Zoe · #8']]);
    expect(fields[1].options).toEqual([['', 'Use company name from lead'], ['individual', 'Keep as individual'], ['5', 'Zen · #5']]);
  });

  it('completion and reschedule send what was entered', () => {
    const done = { outcome: 'Spoke', next_due: '', next_kind: 'Call', next_name: '' };
    expect(fieldInput({ action: 'complete', id: 2 }, done)).toStrictEqual({ ...done, id: 2 });
    expect(rescheduleFields({ id: 2, due: '' }, today)[0].initial).toBe(today);
    expect(rescheduleFields({ id: 2, due: '2026-01-02' }, today)[0].initial).toBe('2026-01-02');
    expect(fieldInput({ action: 'reschedule', id: 2 }, { due: '2026-01-02' })).toStrictEqual({ due: '2026-01-02', id: 2 });
  });
});
