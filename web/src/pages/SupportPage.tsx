// The support page: the ticket list with its filters, search and counts;
// the new-ticket form and a ticket's view open over it.
import { useEffect, useState } from 'react';
import { CrmNotice } from '../components/CrmNotice';
import type { Snapshot } from '../records';
import type { SaveOutcome } from '../shell/save';
import { NewTicketForm } from './NewTicketForm';
import {
  byId,
  customerName,
  startingUpdateStatus,
  ticketCounts,
  ticketFilters,
  visibleTickets,
  type CustomerRecord,
  type TicketRecord,
  type TicketUpdateRecord,
} from './supportTickets';
import { PriorityPill, StatusPill, TicketView } from './TicketView';
import './support.css';

// The ticket open in its view, with the status its update form starts with.
interface OpenTicket {
  id: number;
  status: string;
}

export function SupportPage({
  data,
  owner,
  refresh,
  initialTicket,
  clearInitialTicket,
}: {
  data: Snapshot;
  owner: string;
  refresh: () => Promise<void>;
  initialTicket: number | null;
  clearInitialTicket: () => void;
}) {
  const tickets = data.tickets as unknown as TicketRecord[];
  const updates = data.ticket_updates as unknown as TicketUpdateRecord[];
  const contacts = data.contacts as unknown as CustomerRecord[];
  const companies = data.companies as unknown as CustomerRecord[];

  const [creating, setCreating] = useState(false);
  const [openTicket, setOpenTicket] = useState<OpenTicket | null>(null);
  // The refresh failure after a new ticket was saved.
  const [notice, setNotice] = useState('');

  const showTicket = (id: number) => {
    setOpenTicket({ id, status: startingUpdateStatus(byId(tickets, id)) });
    setNotice('');
  };

  useEffect(() => {
    if (initialTicket == null) return;
    setOpenTicket({ id: initialTicket, status: startingUpdateStatus(byId(tickets, initialTicket)) });
    clearInitialTicket();
    // Only a new request opens a ticket; snapshot changes do not.
  }, [initialTicket]);

  const startNewTicket = () => {
    setNotice('');
    setCreating(true);
  };

  const closeNewTicket = () => {
    setNotice('');
    setCreating(false);
  };

  // The ticket is saved: a failing refresh is reported but does not keep
  // the form open for a second, duplicate ticket. Its dialog opens only when
  // the refresh brought it; otherwise it would pop up by itself at some
  // later refresh, long after the save.
  const created = (outcome: SaveOutcome) => {
    setCreating(false);
    setOpenTicket(outcome.refreshed ? { id: outcome.id, status: 'Open' } : null);
    setNotice(outcome.refreshed ? '' : outcome.notice);
  };

  const current = openTicket == null ? undefined : byId(tickets, openTicket.id);

  return (
    <div className="support-page">
      <TicketList
        tickets={tickets}
        contacts={contacts}
        companies={companies}
        // A failure that no open dialog shows: the refresh after a new ticket
        // was saved, when that ticket is not yet in the snapshot to open.
        notice={creating || current ? '' : notice}
        show={showTicket}
        startNew={startNewTicket}
      />
      {creating && (
        <NewTicketForm contacts={contacts} companies={companies} owner={owner} refresh={refresh} close={closeNewTicket} created={created} />
      )}
      {current && (
        <TicketView
          key={current.id}
          ticket={current}
          updates={updates}
          contacts={contacts}
          companies={companies}
          startStatus={openTicket!.status}
          notice={notice}
          clearNotice={() => setNotice('')}
          refresh={refresh}
          close={() => {
            setOpenTicket(null);
            setNotice('');
          }}
        />
      )}
    </div>
  );
}

// The list: filters, search, counts and the matching tickets.
function TicketList({
  tickets,
  contacts,
  companies,
  notice,
  show,
  startNew,
}: {
  tickets: readonly TicketRecord[];
  contacts: readonly CustomerRecord[];
  companies: readonly CustomerRecord[];
  notice: string;
  show: (id: number) => void;
  startNew: () => void;
}) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('Active');
  const shown = visibleTickets(tickets, filter, search, contacts, companies);
  const counts = ticketCounts(tickets);

  return (
    <>
      <div className="support-toolbar">
        <div role="group" aria-label="Filter tickets" className="support-filters">
          {ticketFilters.map((name) => (
            <button key={name} type="button" aria-pressed={filter === name} onClick={() => setFilter(name)}>
              {name}
            </button>
          ))}
        </div>
        <input
          type="search"
          aria-label="Search tickets"
          placeholder="Search tickets or customers…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <button type="button" className="primary-button" onClick={startNew}>
          + New ticket
        </button>
      </div>

      <CrmNotice message={notice} />

      <div className="support-summary">
        <span>
          <strong>{counts.active}</strong> active
        </span>
        <span>
          <strong>{counts.urgent}</strong> urgent
        </span>
        <span>
          <strong>{counts.resolved}</strong> resolved
        </span>
      </div>

      {shown.length > 0 ? (
        <div className="support-list">
          {shown.map((ticket) => (
            <button key={ticket.id} type="button" className="support-row" onClick={() => show(ticket.id)}>
              <span className="support-row-main">
                <strong>{ticket.subject}</strong>
                <small>
                  {'#'}
                  {ticket.id}
                  {' · '}
                  {customerName(ticket, contacts, companies) || 'Customer'}
                </small>
              </span>
              <PriorityPill priority={ticket.priority} />
              <StatusPill status={ticket.status} />
              <span className="support-owner">{ticket.owner}</span>
              <span aria-hidden="true">→</span>
            </button>
          ))}
        </div>
      ) : tickets.length > 0 ? (
        <div className="empty-state">
          <strong>No tickets match this view</strong>
          <p>Try another filter or search term.</p>
        </div>
      ) : (
        <div className="empty-state">
          <strong>No support tickets yet</strong>
          <p>Create a ticket to track a customer issue through resolution.</p>
          <button type="button" className="primary-button" onClick={startNew}>
            Create first ticket
          </button>
        </div>
      )}
    </>
  );
}
