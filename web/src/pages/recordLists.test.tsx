import { createEvent, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  emptySnapshot,
  formatMoney,
  isOpenDeal,
  localDate,
  quoteNumber,
  shareSnapshot,
  type ActivityRow,
  type DealRow,
  type Snapshot,
} from '../records';
import { RecordDetails } from './RecordDetails';
import { RecordListPage, type ListPageId } from './RecordListPage';
import { recordRelations, searchRows } from './recordLists';

const account = { name: 'Ann', email: 'ann@example.com', picture: null, role: 'administrator', workspace: 'ws' };

const activity = (id: number, link: Partial<ActivityRow>, due: string | null, completed: string | null = null): ActivityRow => ({
  id,
  name: `Activity ${id}`,
  kind: 'Call',
  due,
  owner: 'Ann',
  completed,
  outcome: completed ? 'Spoke' : '',
  lead: null,
  deal: null,
  company: null,
  contact: null,
  ...link,
});

const deal = (id: number, fields: Partial<DealRow>): DealRow => ({
  name: `Deal ${id}`,
  stage: 'Discovery',
  value: 100000,
  currency: 'USD',
  probability: 50,
  expected: '',
  next_action: '',
  owner: 'Ann',
  reason: '',
  lead: null,
  contact: null,
  ...fields,
  id,
});

const event = (id: number, entity: string, record: number, happened: string) => ({ id, entity, record, message: `Event ${id}`, happened });

// Company 1 with contact 10; contact 11 belongs to company 2. Lead 20 (of
// contact 10 and company 1) became deal 30; deal 31 is contact 11's.
const fixture: Snapshot = {
  ...emptySnapshot,
  companies: [
    { id: 2, name: 'Other Co', email: '', phone: '', owner: 'Bob', tags: '', notes: '' },
    { id: 1, name: 'Harbour Foods', email: 'hi@harbour.test', phone: '', owner: 'Ann', tags: 'retail', notes: '' },
  ],
  contacts: [
    { id: 12, company: 99, name: 'Orphan Olu', email: '', phone: '', owner: 'Ann', tags: '' },
    { id: 11, company: 2, name: 'Bea Other', email: '', phone: '', owner: 'Bob', tags: '' },
    { id: 10, company: 1, name: 'Cara Harbour', email: 'cara@harbour.test', phone: '+1 555', owner: 'Ann', tags: '' },
  ],
  leads: [
    { id: 21, name: 'Fresh lead', company_name: '', email: '', source: 'Website', status: 'Contacted', owner: 'Ann', contact: null, company: null },
    { id: 20, name: 'Harbour order', company_name: 'Harbour Foods', email: '', source: '', status: 'Qualified', owner: 'Ann', contact: 10, company: 1 },
  ],
  deals: [deal(31, { contact: 11, name: 'Other deal', stage: 'Won' }), deal(30, { contact: 10, lead: 20, name: 'Harbour fleet', value: 123456 })],
  activities: [
    activity(46, { company: 2 }, '2026-05-09'),
    activity(45, { contact: 11 }, '2026-05-09'),
    activity(44, { lead: 21 }, '2026-05-03'),
    activity(43, { lead: 21 }, '2026-05-01'),
    activity(42, { deal: 30 }, '2026-05-02'),
    activity(41, { lead: 20 }, '2026-04-01', '2026-04-01T10:00:00Z'),
    activity(40, { contact: 10 }, '2026-05-01'),
  ],
  events: [
    event(56, 'deal', 31, '2026-05-04T08:00:00.000Z'),
    event(55, 'company', 1, '2026-05-02T00:00:00'),
    event(54, 'lead', 20, '2026-04-02T09:00:00.000Z'),
    event(53, 'deal', 30, '2026-04-03T09:00:00.000Z'),
    event(52, 'contact', 10, '2026-03-01T09:00:00.000Z'),
    event(51, 'contact', 11, '2026-03-01T09:00:00.000Z'),
  ],
  quotes: [
    { id: 61, deal: 30, number: 12, revision: 2, customer: 'Cara Harbour', company_name: 'Harbour Foods', issued: '2026-05-01', valid: '2026-06-01', total: 5000, currency: 'USD', accepted: null },
    { id: 60, deal: 30, number: 12, revision: 1, customer: 'Cara Harbour', company_name: 'Harbour Foods', issued: '2026-04-20', valid: '2026-05-20', total: 4000, currency: 'USD', accepted: '2026-04-21' },
  ],
  tickets: [{ id: 70, contact: 10, company: 1, subject: 'Broken crate', status: 'Open' }],
};

describe('shared record functions', () => {
  it.each([
    [0, 'USD', 'USD 0.00'],
    [100000000, 'LKR', 'LKR 1,000,000.00'],
    [123456, 'LKR', 'LKR 1,234.56'],
    [5, 'EUR', 'EUR 0.05'],
    [-150, 'EUR', 'EUR -1.50'],
    [922337203685477580n, 'USD', 'USD 9,223,372,036,854,775.80'],
  ])('formatMoney(%s, %s) is %s', (amount, currency, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });

  it('numbers quotations without cutting and tells open deals', () => {
    expect(quoteNumber({ number: 7, revision: 2 })).toBe('Q-00007 / R2');
    expect(quoteNumber({ number: 123456, revision: 1 })).toBe('Q-123456 / R1');
    expect(['Discovery', 'Negotiation', 'Won', 'Lost'].map((stage) => isOpenDeal({ stage }))).toEqual([true, true, false, false]);
  });

  it('searches trimmed and case-insensitively; zero and null are empty', () => {
    const rows = [
      { id: 1, name: 'Alpha', probability: 0 },
      { id: 2, name: 'BETA', probability: 10 },
      { id: 3, name: null, probability: 0 },
    ];
    const fields = (row: (typeof rows)[number]) => [row.name, row.probability];
    expect(searchRows(rows, '  beta ', fields).map((row) => row.id)).toEqual([2]);
    expect(searchRows(rows, '0', fields).map((row) => row.id)).toEqual([2]);
    expect(searchRows(rows, 'null', fields)).toEqual([]);
    expect(searchRows(rows, '   ', fields)).toBe(rows);
  });
});

describe('record relations', () => {
  it('gathers a company’s contacts, their deals, the leads of those deals, and a timeline newest first', () => {
    const company = recordRelations(fixture, { entity: 'company', id: 1 })!;
    expect([...company.contacts]).toEqual([10]);
    expect(company.deals.map((row) => row.id)).toEqual([30]);
    expect(company.activities.map((row) => row.id)).toEqual([42, 41, 40]);
    expect(company.timeline.map((entry) => [entry.key, entry.label])).toEqual([
      ['e55', 'History'],
      ['a42', 'Upcoming'],
      ['a40', 'Upcoming'],
      ['e53', 'History'],
      ['e54', 'History'],
      ['e52', 'History'],
    ]);
    expect(company.timeline[1]).toMatchObject({ message: 'Call planned · Activity 42', date: '2026-05-02T00:00:00' });
  });

  it('puts change-log rows before planned activities of the same date text', () => {
    const data = { ...fixture, events: [event(57, 'deal', 30, '2026-05-02T00:00:00')] };
    expect(recordRelations(data, { entity: 'deal', id: 30 })!.timeline.map((entry) => entry.key)).toEqual(['e57', 'a42']);
  });

  it('links a lead to its contact, its company and its deal, and a deal to nothing but itself', () => {
    const lead = recordRelations(fixture, { entity: 'lead', id: 20 })!;
    expect(lead.activities.map((row) => row.id)).toEqual([42, 41, 40]);
    expect(lead.timeline.map((entry) => entry.key)).toEqual(['e55', 'a42', 'a40', 'e53', 'e54', 'e52']);
    const dealOnly = recordRelations(fixture, { entity: 'deal', id: 30 })!;
    expect(dealOnly.activities.map((row) => row.id)).toEqual([42, 41]);
    expect(recordRelations(fixture, { entity: 'contact', id: 999 })).toBeNull();
  });
});

const listProps = (page: ListPageId, data: Snapshot = fixture) => ({
  page,
  account,
  data,
  open: vi.fn(),
  edit: vi.fn(),
  quote: vi.fn(),
  move: vi.fn(),
});

const cellsOf = (row: Element) => Array.from(row.querySelectorAll('td')).map((cell) => cell.textContent);
const bodyRows = () => Array.from(document.querySelectorAll('tbody tr'));

describe('RecordListPage', () => {
  it('lists leads with their derived status and next follow-up, and opens them', () => {
    const props = listProps('Leads');
    render(<RecordListPage {...props} />);
    expect(bodyRows().map(cellsOf)).toEqual([
      ['Fresh lead', '—', 'Contacted', 'Website', 'Ann', '2026-05-01'],
      ['Harbour order', 'Harbour Foods', 'Converted', '—', 'Ann', '—'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Harbour order' }));
    expect(props.open).toHaveBeenCalledWith({ entity: 'lead', id: 20 });
  });

  it('filters by the search text and shows the no-match text without a button', () => {
    render(<RecordListPage {...listProps('Leads')} />);
    const box = screen.getByRole('textbox', { name: 'Search records' });
    expect(box.getAttribute('placeholder')).toBe('Search leads…');
    fireEvent.change(box, { target: { value: ' QUALIFIED ' } });
    expect(bodyRows().map((row) => cellsOf(row)[0])).toEqual(['Harbour order']);
    fireEvent.change(box, { target: { value: 'nobody' } });
    expect(document.querySelector('.empty-state')!.textContent).toBe('No records match your search.');
    expect(document.querySelector('.empty-state button')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(bodyRows()).toHaveLength(2);
  });

  it.each<[ListPageId, string[][]]>([
    ['Contacts', [['Orphan Olu', 'Individual'], ['Bea Other', 'Other Co'], ['Cara Harbour', 'Harbour Foods']]],
    ['Companies', [['Other Co', '1'], ['Harbour Foods', '1']]],
    ['Quotations', [['Q-00012 / R2', 'Cara Harbour', '2026-05-01', '2026-06-01', 'USD 50.00', 'Issued'], ['Q-00012 / R1', 'Cara Harbour', '2026-04-20', '2026-05-20', 'USD 40.00', 'Accepted']]],
  ])('draws the %s table', (page, expected) => {
    render(<RecordListPage {...listProps(page)} />);
    expect(bodyRows().map((row) => cellsOf(row).slice(0, expected[0].length))).toEqual(expected);
  });

  it('finds a quotation by its number and a deal by its contact but not by its value', () => {
    const quotes = listProps('Quotations');
    const { unmount } = render(<RecordListPage {...quotes} />);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'q-00012 / r1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Q-00012 / R1' }));
    expect(quotes.quote).toHaveBeenCalledWith(fixture.quotes[1]);
    unmount();

    render(<RecordListPage {...listProps('Pipeline')} />);
    fireEvent.click(screen.getByRole('button', { name: 'Table' }));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'cara' } });
    expect(bodyRows().map(cellsOf)).toEqual([['Harbour fleet', 'Cara Harbour', 'USD 1,234.56', 'Discovery', '50%', '—', '—']]);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '1234' } });
    expect(bodyRows()).toHaveLength(0);
  });

  it('shows activity status against today and records an outcome without a link', () => {
    const today = localDate();
    const yesterday = localDate(new Date(Date.now() - 86400000));
    const data = {
      ...fixture,
      activities: [activity(2, { lead: 20 }, today), activity(1, { lead: 20 }, yesterday), activity(3, { deal: 30 }, yesterday, 'x')],
    };
    const props = listProps('Activities', data);
    render(<RecordListPage {...props} />);
    expect(bodyRows().map((row) => cellsOf(row)[4])).toEqual(['Scheduled', 'Overdue', 'Complete']);
    expect(cellsOf(bodyRows()[2])[5]).toBe('Spoke');
    fireEvent.click(within(bodyRows()[0] as HTMLElement).getByRole('button', { name: 'Record outcome' }));
    expect(props.edit).toHaveBeenCalledWith({ action: 'complete', id: 2 });
    fireEvent.click(screen.getByRole('button', { name: 'Activity 3' }));
    expect(props.open).toHaveBeenCalledWith({ entity: 'deal', id: 30 });
  });

  it('invites a first lead on an empty Activities page and a first activity otherwise', () => {
    const empty = listProps('Activities', emptySnapshot);
    const { unmount } = render(<RecordListPage {...empty} />);
    expect(document.querySelector('.empty-state')!.textContent).toBe('Add a lead or customer first, then schedule an activity. New lead');
    fireEvent.click(screen.getByRole('button', { name: 'New lead' }));
    expect(empty.edit).toHaveBeenCalledWith({ action: 'lead' });
    unmount();
    render(<RecordListPage {...listProps('Activities', { ...fixture, activities: [] })} />);
    expect(screen.getByRole('button', { name: 'New activity' })).toBeTruthy();
  });

  it('lays out all six lanes, moves a card by its choice (not by walking through the stages) or by dropping it on a lane', () => {
    const props = listProps('Pipeline');
    render(<RecordListPage {...props} />);
    const lanes = Array.from(document.querySelectorAll('.lane'));
    expect(lanes.map((lane) => lane.querySelector('header')!.textContent)).toEqual([
      'Discovery1', 'Qualified0', 'Proposal0', 'Negotiation0', 'Won1', 'Lost0',
    ]);
    expect(lanes[0].querySelector('article small')!.textContent).toBe('Needs next action');
    // A choice made in the open list (or by a pointer) saves at once.
    const stage = screen.getByRole('combobox', { name: 'Move deal Harbour fleet' }) as HTMLSelectElement;
    fireEvent.change(stage, { target: { value: 'Won' } });
    expect(props.move).toHaveBeenLastCalledWith(fixture.deals[1], 'Won');

    const store = new Map<string, string>();
    const dataTransfer = { setData: (type: string, value: string) => store.set(type, value), getData: (type: string) => store.get(type) ?? '' };
    fireEvent.dragStart(lanes[4].querySelector('article')!, { dataTransfer });
    expect(store.get('text/plain')).toBe('31');
    const over = createEvent.dragOver(lanes[5]);
    fireEvent(lanes[5], over);
    expect(over.defaultPrevented).toBe(true);
    fireEvent.drop(lanes[5], { dataTransfer });
    expect(props.move).toHaveBeenLastCalledWith(fixture.deals[0], 'Lost');
    store.set('text/plain', '999');
    fireEvent.drop(lanes[2], { dataTransfer });
    expect(props.move).toHaveBeenCalledTimes(2);
    props.move.mockClear();
    // A key that walks the closed drop-down changes its value as its default
    // action: shown, saved only on Enter, dropped on Escape or on leaving.
    const walk = (key: string, value: string) => {
      fireEvent.keyDown(stage, { key });
      fireEvent.change(stage, { target: { value } });
    };
    walk('ArrowDown', 'Qualified');
    walk('n', 'Negotiation');
    expect(props.move).not.toHaveBeenCalled();
    expect(stage.value).toBe('Negotiation');
    fireEvent.keyDown(stage, { key: 'Escape' });
    expect(stage.value).toBe('Discovery');
    walk('ArrowDown', 'Qualified');
    fireEvent.blur(stage);
    expect(stage.value).toBe('Discovery');
    walk('ArrowDown', 'Qualified');
    fireEvent.keyDown(stage, { key: 'Enter' });
    expect(props.move).toHaveBeenCalledExactlyOnceWith(fixture.deals[1], 'Qualified');
  });
});

const detailProps = (entity: 'lead' | 'deal' | 'company' | 'contact', id: number) => ({
  link: { entity, id },
  data: fixture,
  edit: vi.fn(),
  open: vi.fn(),
  quote: vi.fn(),
  issue: vi.fn(),
  complete: vi.fn(),
  openTicket: vi.fn(),
});

const facts = () => Array.from(document.querySelectorAll('.facts > div')).map((fact) => [fact.querySelector('dt')!.textContent, fact.querySelector('dd')!.textContent]);

describe('RecordListPage after a refresh', () => {
  // The refreshed snapshot as the shell holds it: records that stayed equal
  // keep their objects.
  const refreshed = (edit: (data: Snapshot) => void) => {
    const next: Snapshot = JSON.parse(JSON.stringify(fixture));
    edit(next);
    return shareSnapshot(fixture, next);
  };

  it.each<{ change: string; page: ListPageId; edit: (d: Snapshot) => void; rows: string[][] }>([
    {
      change: 'a lead renamed',
      page: 'Leads',
      edit: (d: Snapshot) => void (d.leads[1].name = 'Harbour order, large'),
      rows: [['Harbour order, large', 'Harbour Foods', 'Converted', '—', 'Ann', '—']],
    },
    {
      change: 'a deal made from an unchanged lead',
      page: 'Leads',
      edit: (d: Snapshot) => void d.deals.unshift(deal(32, { lead: 21 })),
      rows: [['Fresh lead', '—', 'Converted', 'Website', 'Ann', '2026-05-01']],
    },
    {
      change: 'the earliest follow-up of an unchanged lead completed',
      page: 'Leads',
      edit: (d: Snapshot) => void (d.activities.find((a) => a.id === 43)!.completed = '2026-05-01T09:00:00Z'),
      rows: [['Fresh lead', '—', 'Contacted', 'Website', 'Ann', '2026-05-03']],
    },
    {
      change: 'the company of an unchanged contact renamed',
      page: 'Contacts',
      edit: (d: Snapshot) => void (d.companies[1].name = 'Harbour Foods Ltd'),
      rows: [['Cara Harbour', 'Harbour Foods Ltd', 'cara@harbour.test', '+1 555', 'Ann', '—']],
    },
    {
      change: 'a contact moved to an unchanged company',
      page: 'Companies',
      edit: (d: Snapshot) => void (d.contacts[1].company = 1),
      rows: [
        ['Other Co', '0', '—', '—', 'Bob', '—'],
        ['Harbour Foods', '2', 'hi@harbour.test', '—', 'Ann', 'retail'],
      ],
    },
    {
      change: 'the contact of an unchanged deal renamed',
      page: 'Pipeline',
      edit: (d: Snapshot) => void (d.contacts[2].name = 'Cara Quay'),
      rows: [['Harbour fleet', 'Cara Quay', formatMoney(123456, 'USD'), 'Discovery', '50%', '—', '—']],
    },
  ])('redraws what $change changed and nothing else', ({ page, edit, rows }) => {
    const props = listProps(page);
    const { rerender } = render(<RecordListPage {...props} />);
    if (page === 'Pipeline') fireEvent.click(screen.getByRole('button', { name: 'Table' }));
    const before = bodyRows().map(cellsOf);
    rerender(<RecordListPage {...props} data={refreshed(edit)} />);
    const after = bodyRows().map(cellsOf);
    expect(after).toHaveLength(before.length);
    expect(after.filter((cells, index) => cells.join() !== before[index].join())).toEqual(rows);
  });
});

describe('RecordDetails', () => {
  it('keeps a converted lead read-only but lets it take activities', () => {
    const props = detailProps('lead', 20);
    render(<RecordDetails {...props} />);
    expect(document.querySelector('.detail-top small')!.textContent).toBe('LEAD · #20');
    expect(Array.from(document.querySelectorAll('.detail-top button')).map((b) => b.textContent)).toEqual(['Add activity']);
    expect(facts()).toEqual([
      ['Owner', 'Ann'],
      ['Company', 'Harbour Foods'],
      ['Status', 'Qualified'],
      ['Company', 'Harbour Foods'],
      ['Contact', 'Cara Harbour'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Harbour fleet →' }));
    expect(props.open).toHaveBeenCalledWith({ entity: 'deal', id: 30 });
    fireEvent.click(screen.getByRole('button', { name: 'Add activity' }));
    expect(props.edit).toHaveBeenCalledWith({ action: 'activity', link: { entity: 'lead', id: 20 } });
  });

  it('offers conversion for an open lead', () => {
    const props = detailProps('lead', 21);
    render(<RecordDetails {...props} />);
    fireEvent.click(screen.getByRole('button', { name: 'Convert to deal' }));
    fireEvent.click(screen.getByRole('button', { name: 'Edit details' }));
    expect(props.edit.mock.calls).toEqual([[{ action: 'convert', id: 21 }], [{ action: 'lead', id: 21 }]]);
  });

  it('shows a deal’s value, quotations and open activities with their actions', () => {
    const props = detailProps('deal', 30);
    render(<RecordDetails {...props} />);
    expect(facts()).toContainEqual(['Deal value', 'USD 1,234.56']);
    expect(facts()).toContainEqual(['Probability (%)', '50']);
    fireEvent.click(screen.getByRole('button', { name: 'Prepare quotation' }));
    expect(props.issue).toHaveBeenCalledWith(30);
    fireEvent.click(screen.getByRole('button', { name: 'Q-00012 / R1 · USD 40.00' }));
    expect(props.quote).toHaveBeenCalledWith(fixture.quotes[1]);
    const rows = Array.from(document.querySelectorAll('tbody tr'));
    expect(cellsOf(rows[1])).toEqual(['Activity 41', '2026-04-01', 'Spoke']);
    fireEvent.click(within(rows[0] as HTMLElement).getByRole('button', { name: 'Record outcome' }));
    fireEvent.click(within(rows[0] as HTMLElement).getByRole('button', { name: 'Reschedule' }));
    expect(props.complete).toHaveBeenCalledWith(42);
    expect(props.edit).toHaveBeenCalledWith({ action: 'reschedule', id: 42, link: { entity: 'deal', id: 30 } });
    const entries = Array.from(document.querySelectorAll('.timeline li'));
    expect(entries[0].querySelector('strong')!.textContent).toBe('Call planned · Activity 42');
    expect(entries[0].querySelector('time')!.textContent).toBe(`Upcoming · ${new Date(2026, 4, 2).toLocaleString()}`);
  });

  it('lists a company’s contacts and tickets', () => {
    const props = detailProps('company', 1);
    render(<RecordDetails {...props} />);
    fireEvent.click(screen.getByRole('button', { name: 'Cara Harbour' }));
    expect(props.open).toHaveBeenCalledWith({ entity: 'contact', id: 10 });
    fireEvent.click(screen.getByRole('button', { name: '#70 · Broken crate · Open →' }));
    expect(props.openTicket).toHaveBeenCalledWith(70);
  });

  it('shows user text as text', () => {
    const data = { ...fixture, companies: [{ id: 1, name: '<b>x</b>', notes: '{{constructor}}', owner: 'Ann' }] };
    render(<RecordDetails {...detailProps('company', 1)} data={data} />);
    expect(document.querySelector('.detail-top h2')!.innerHTML).toBe('&lt;b&gt;x&lt;/b&gt;');
    expect(facts()).toContainEqual(['Notes', '{{constructor}}']);
  });

  it('passes stored texts through no text lookup', () => {
    const data = { ...fixture, leads: [{ id: 1, name: 'administrator', status: 'salesperson', owner: 'Ann' }] };
    render(<RecordListPage {...listProps('Leads', data)} />);
    expect(cellsOf(bodyRows()[0]).slice(0, 3)).toEqual(['administrator', '—', 'salesperson']);
  });
});
