// The pure rules of the support page: which tickets a view shows, the
// counts, and the status an update starts with.
import { searchFold } from '../search';

export const ticketStatuses = ['Open', 'In progress', 'Waiting on customer', 'Resolved'] as const;
export const ticketPriorities = ['Low', 'Normal', 'High', 'Urgent'] as const;
export const ticketFilters = ['Active', ...ticketStatuses, 'All'] as const;

export interface TicketRecord {
  id: number;
  contact: number | null;
  company: number | null;
  subject: string;
  description: string;
  priority: string;
  status: string;
  owner: string;
}

export interface TicketUpdateRecord {
  id: number;
  ticket: number;
  message: string;
  status: string;
  happened: string;
}

export interface CustomerRecord {
  id: number;
  name: string;
  email?: string | null;
  phone?: string | null;
  company?: number | null;
}

export function byId<T extends { id: number }>(items: readonly T[], id: number | null | undefined): T | undefined {
  return id == null ? undefined : items.find((item) => item.id === id);
}

// The name a ticket is known by: its contact's, else its company's.
export function customerName(ticket: TicketRecord, contacts: readonly CustomerRecord[], companies: readonly CustomerRecord[]): string {
  return byId(contacts, ticket.contact)?.name || byId(companies, ticket.company)?.name || '';
}

export function passesFilter(ticket: TicketRecord, filter: string): boolean {
  if (filter === 'All') return true;
  if (filter === 'Active') return ticket.status !== 'Resolved';
  return ticket.status === filter;
}

// The tickets of a view, in the given order. The search is not trimmed.
export function visibleTickets(
  tickets: readonly TicketRecord[],
  filter: string,
  search: string,
  contacts: readonly CustomerRecord[],
  companies: readonly CustomerRecord[],
): TicketRecord[] {
  const needle = searchFold(search);
  return tickets.filter((ticket) => {
    if (!passesFilter(ticket, filter)) return false;
    const texts = [
      ticket.subject,
      ticket.description,
      ticket.owner,
      byId(contacts, ticket.contact)?.name ?? '',
      byId(companies, ticket.company)?.name ?? '',
    ];
    return texts.some((text) => searchFold(text ?? '').includes(needle));
  });
}

export function ticketCounts(tickets: readonly TicketRecord[]) {
  let active = 0;
  let urgent = 0;
  let resolved = 0;
  for (const ticket of tickets) {
    if (ticket.status === 'Resolved') resolved++;
    else {
      active++;
      if (ticket.priority === 'Urgent') urgent++;
    }
  }
  return { active, urgent, resolved };
}

// The update status a ticket's form starts with: a resolved ticket can only
// be reopened.
export function startingUpdateStatus(ticket: TicketRecord | undefined): string {
  return !ticket || ticket.status === 'Resolved' ? 'Open' : ticket.status;
}

export function isBlank(text: string): boolean {
  return text.trim() === '';
}
