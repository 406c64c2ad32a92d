import { describe, expect, it } from 'vitest';
import { startingUpdateStatus, ticketCounts, visibleTickets, type TicketRecord } from './supportTickets';

const companies = [
  { id: 2, name: 'Lanka Tea Exporters', email: '', phone: '' },
  { id: 1, name: 'Harbour Logistics', email: 'ops@harbour.test', phone: '0112' },
];
const contacts = [{ id: 5, name: 'Nimal Perera', email: 'nimal@x.test', phone: '0771 234', company: 1 }];

const ticket = (id: number, extra: Partial<TicketRecord>): TicketRecord => ({
  id,
  contact: null,
  company: null,
  subject: `Subject ${id}`,
  description: '',
  priority: 'Normal',
  status: 'Open',
  owner: 'Ann',
  ...extra,
});

const tickets = [
  ticket(4, { company: 2, status: 'Resolved', priority: 'Urgent' }),
  ticket(3, { contact: 5, priority: 'Urgent', status: 'Waiting on customer' }),
  ticket(2, { company: 1, status: 'In progress', description: 'Printer jams' }),
  ticket(1, { contact: 99, owner: 'Bob' }),
];

describe('visibleTickets', () => {
  it.each([
    ['Active', '', [3, 2, 1]],
    ['All', '', [4, 3, 2, 1]],
    ['Resolved', '', [4]],
    ['Waiting on customer', '', [3]],
    // Company and contact names are searched, in any letter case.
    ['All', 'LANKA', [4]],
    ['All', 'harbour', [2]],
    ['All', 'nimal', [3]],
    ['All', 'printer', [2]],
    ['All', 'bob', [1]],
    // The search is not trimmed.
    ['All', ' jams', [2]],
    ['All', 'jams ', []],
    ['Active', 'lanka', []],
  ])('filter %s, search %j', (filter, search, ids) => {
    expect(visibleTickets(tickets, filter, search, contacts, companies).map((t) => t.id)).toEqual(ids);
  });
});

describe('ticket rules', () => {
  it('counts over every ticket: urgent ones only while unresolved', () => {
    expect(ticketCounts(tickets)).toEqual({ active: 3, urgent: 1, resolved: 1 });
  });

  it.each([
    [ticket(1, { status: 'Resolved' }), 'Open'],
    [ticket(1, { status: 'Waiting on customer' }), 'Waiting on customer'],
    [undefined, 'Open'],
  ])('a ticket starts its update form at the right status', (record, status) => {
    expect(startingUpdateStatus(record)).toBe(status);
  });
});
