// The support page: the ticket list with its filters, search and counts, the
// new-ticket form and one ticket's history with its update form.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { crmApi } from '../api';
import { errorText } from '../bridge';
import { CrmDialog } from '../components/CrmDialog';
import { CrmNotice } from '../components/DataTable';
import type { Snapshot } from '../records';
import { saveThenRefresh, type SaveOutcome } from '../shell/save';
import {
  byId,
  customerName,
  detailLine,
  isBlank,
  pickerMatches,
  startingUpdateStatus,
  ticketCounts,
  ticketFilters,
  ticketPriorities,
  ticketStatuses,
  visibleTickets,
  type CustomerRecord,
  type TicketRecord,
  type TicketUpdateRecord,
} from './supportTickets';
import './support.css';

const textLimit = 2000;

export function CustomerPicker({
  label,
  items,
  value,
  onChange,
  placeholder,
  companies,
}: {
  label: string;
  items: readonly CustomerRecord[];
  value: string;
  onChange: (id: string) => void;
  placeholder: string;
  companies?: readonly CustomerRecord[];
}) {
  const [search, setSearch] = useState('');
  const [listOpen, setListOpen] = useState(false);
  const chosen = value === '' ? undefined : items.find((item) => String(item.id) === value);
  const matches = listOpen ? pickerMatches(items, search) : [];

  const choose = (item: CustomerRecord) => {
    onChange(String(item.id));
    setListOpen(false);
    setSearch('');
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      // Closes the list only, not the dialog around it.
      event.preventDefault();
      event.stopPropagation();
      setListOpen(false);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const first = pickerMatches(items, search)[0];
      if (first) choose(first);
    }
  };

  return (
    <div className="customer-picker">
      <span className="picker-caption">{label}</span>
      {chosen ? (
        <div className="picker-chosen">
          <div>
            <strong>{chosen.name}</strong>
            <small>{detailLine(chosen, companies)}</small>
          </div>
          <button
            type="button"
            onClick={() => {
              onChange('');
              setSearch('');
              setListOpen(true);
            }}
          >
            Change
          </button>
        </div>
      ) : (
        <>
          <input
            type="search"
            aria-label={`Search ${label.toLowerCase()}`}
            placeholder={placeholder}
            value={search}
            maxLength={textLimit}
            onFocus={() => setListOpen(true)}
            onChange={(event) => {
              setSearch(event.target.value);
              setListOpen(true);
            }}
            onKeyDown={onKey}
          />
          {listOpen && (
            <div role="listbox" aria-label={`${label} matches`} className="picker-results">
              {matches.length === 0 && <p>No match found. Add the customer first in Contacts or Companies.</p>}
              {matches.map((item) => (
                <button key={item.id} type="button" role="option" aria-selected={false} onClick={() => choose(item)}>
                  <strong>{item.name}</strong>
                  <small>{detailLine(item, companies)}</small>
                </button>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}

function PriorityPill({ priority }: { priority: string }) {
  return <span className={`support-priority ${priority.toLowerCase()}`}>{priority}</span>;
}

function StatusPill({ status }: { status: string }) {
  return <span className="support-status">{status}</span>;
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

  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('Active');
  const [creating, setCreating] = useState(false);
  const [openTicket, setOpenTicket] = useState<number | null>(null);
  const [contact, setContact] = useState('');
  const [company, setCompany] = useState('');
  const [subject, setSubject] = useState('');
  const [details, setDetails] = useState('');
  const [priority, setPriority] = useState('Normal');
  const [ticketOwner, setTicketOwner] = useState(owner);
  const [updateText, setUpdateText] = useState('');
  const [updateStatus, setUpdateStatus] = useState('Open');
  const [error, setError] = useState('');
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingNow = useRef(false);

  const showTicket = (id: number) => {
    setOpenTicket(id);
    setUpdateStatus(startingUpdateStatus(byId(tickets, id)));
    setError('');
    setTried(false);
  };

  useEffect(() => {
    if (initialTicket == null) return;
    setOpenTicket(initialTicket);
    setUpdateStatus(startingUpdateStatus(byId(tickets, initialTicket)));
    clearInitialTicket();
    // Only a new request opens a ticket; snapshot changes do not.
  }, [initialTicket]);

  const resetNewTicket = () => {
    setContact('');
    setCompany('');
    setSubject('');
    setDetails('');
    setPriority('Normal');
    setTicketOwner(owner);
    setError('');
    setTried(false);
  };

  const startNewTicket = () => {
    resetNewTicket();
    setCreating(true);
  };

  const createTicket = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setTried(true);
    setError('');
    if (savingNow.current || (!contact && !company) || isBlank(subject) || isBlank(details) || isBlank(ticketOwner)) return;
    savingNow.current = true;
    setSaving(true);
    try {
      let outcome: SaveOutcome;
      try {
        outcome = await saveThenRefresh(crmApi.change, refresh, 'ticket', {
          contact: contact ? Number(contact) : null,
          company: company ? Number(company) : null,
          subject: subject.trim(),
          description: details.trim(),
          owner: ticketOwner.trim(),
          priority,
        });
      } catch (failure) {
        setError(errorText(failure));
        return;
      }
      // The ticket is saved: a failing refresh is reported but does not
      // keep the form open for a second, duplicate ticket.
      resetNewTicket();
      setCreating(false);
      setOpenTicket(outcome.id);
      setUpdateStatus('Open');
      setError(outcome.refreshed ? '' : outcome.notice);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const current = openTicket == null ? undefined : byId(tickets, openTicket);

  const addUpdate = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setTried(true);
    setError('');
    if (savingNow.current || !current || isBlank(updateText)) return;
    savingNow.current = true;
    setSaving(true);
    const sent = updateStatus;
    try {
      let outcome: SaveOutcome;
      try {
        outcome = await saveThenRefresh(crmApi.change, refresh, 'ticket_update', {
          id: current.id,
          message: updateText.trim(),
          status: sent,
        });
      } catch (failure) {
        setError(errorText(failure));
        return;
      }
      setUpdateText('');
      setTried(false);
      if (sent === 'Resolved') setUpdateStatus('Open');
      setError(outcome.refreshed ? '' : outcome.notice);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const shown = visibleTickets(tickets, filter, search, contacts, companies);
  const counts = ticketCounts(tickets);
  const chosenContact = contact ? byId(contacts, Number(contact)) : undefined;
  const contactCompany = chosenContact ? byId(companies, chosenContact.company) : undefined;

  return (
    <div className="support-page">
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
        <button type="button" className="primary-button" onClick={startNewTicket}>
          + New ticket
        </button>
      </div>

      {/* A failure that no open dialog shows: the refresh after a new ticket
          was saved, when that ticket is not yet in the snapshot to open. */}
      <CrmNotice message={creating || current ? '' : error} />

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
            <button key={ticket.id} type="button" className="support-row" onClick={() => showTicket(ticket.id)}>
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
          <button type="button" className="primary-button" onClick={startNewTicket}>
            Create first ticket
          </button>
        </div>
      )}

      {creating && (
        <CrmDialog
          title="New support ticket"
          wide
          close={() => {
            resetNewTicket();
            setCreating(false);
          }}
        >
          <form className="support-form" noValidate onSubmit={createTicket}>
            <p>Keep the issue, owner, and updates together in one local customer record.</p>
            <div className="support-step">
              <span>01</span>
              <div>
                <h3>Choose the customer</h3>
                <p>Search a person or a company already saved on this device.</p>
              </div>
            </div>
            <CustomerPicker
              label="Contact"
              items={contacts}
              companies={companies}
              value={contact}
              onChange={(id) => {
                setContact(id);
                setCompany('');
              }}
              placeholder="Type a name, email or phone"
            />
            {chosenContact ? (
              <div className="support-company">
                <span className="picker-caption">Company</span>
                <strong>{contactCompany ? contactCompany.name : 'Individual customer'}</strong>
                <small>
                  {contactCompany
                    ? `This contact is linked to ${contactCompany.name}.`
                    : 'This contact is an individual customer without a company. The ticket will stay linked to this contact.'}
                </small>
              </div>
            ) : (
              <CustomerPicker
                label="Company"
                items={companies}
                value={company}
                onChange={setCompany}
                placeholder="Type a company name, email or phone"
              />
            )}
            {tried && !contact && !company && <p className="field-error">Choose a contact or company.</p>}
            <div className="support-step">
              <span>02</span>
              <div>
                <h3>Describe the issue</h3>
                <p>Add enough detail for the next person who handles this ticket.</p>
              </div>
            </div>
            <label className="form-field">
              <span>Issue subject</span>
              <input
                value={subject}
                maxLength={textLimit}
                placeholder="What does the customer need help with?"
                onChange={(event) => setSubject(event.target.value)}
              />
            </label>
            {tried && isBlank(subject) && <p className="field-error">Enter a subject.</p>}
            <label className="form-field">
              <span>Issue details</span>
              <textarea
                rows={4}
                value={details}
                maxLength={textLimit}
                placeholder="Describe the problem and what the customer expects…"
                onChange={(event) => setDetails(event.target.value)}
              />
            </label>
            {tried && isBlank(details) && <p className="field-error">Describe the issue.</p>}
            <div className="support-pair">
              <label className="form-field">
                <span>Priority</span>
                <select value={priority} onChange={(event) => setPriority(event.target.value)}>
                  {ticketPriorities.map((name) => (
                    <option key={name} value={name}>
                      {name}
                    </option>
                  ))}
                </select>
              </label>
              <label className="form-field">
                <span>Owner</span>
                <input value={ticketOwner} maxLength={textLimit} onChange={(event) => setTicketOwner(event.target.value)} />
                {tried && isBlank(ticketOwner) && <span className="field-error">Enter an owner.</span>}
              </label>
            </div>
            {error && (
              <p className="crm-notice" role="alert">
                {error}
              </p>
            )}
            <footer>
              <span>Saved offline on this device</span>
              <button type="submit" className="primary-button" disabled={saving}>
                {saving ? 'Saving…' : 'Create ticket'}
              </button>
            </footer>
          </form>
        </CrmDialog>
      )}

      {current && (
        <CrmDialog
          title={`Ticket #${current.id}`}
          wide
          close={() => {
            setOpenTicket(null);
            setUpdateText('');
            setError('');
          }}
        >
          <div className="ticket-view">
            <div className="ticket-head">
              <div>
                <h3>{current.subject}</h3>
                <small>
                  {customerName(current, contacts, companies)}
                  {' · '}
                  {current.owner}
                </small>
              </div>
              <div>
                <PriorityPill priority={current.priority} />
                <StatusPill status={current.status} />
              </div>
            </div>
            <h4>Issue</h4>
            <p className="ticket-description">{current.description}</p>
            <h4>Updates</h4>
            <ol className="ticket-updates">
              {updates
                .filter((update) => update.ticket === current.id)
                .sort((a, b) => b.id - a.id)
                .map((update) => (
                  <li key={update.id}>
                    <small>
                      {update.status}
                      {' · '}
                      {new Date(update.happened).toLocaleString()}
                    </small>
                    <p>{update.message}</p>
                  </li>
                ))}
            </ol>
            <form className="support-form" noValidate onSubmit={addUpdate}>
              <h4>{current.status === 'Resolved' ? 'Reopen ticket' : 'Add an update'}</h4>
              <label className="form-field">
                <span>Update</span>
                <textarea
                  rows={3}
                  value={updateText}
                  maxLength={textLimit}
                  placeholder="What happened, and what comes next?"
                  onChange={(event) => setUpdateText(event.target.value)}
                />
              </label>
              {tried && isBlank(updateText) && <p className="field-error">Write an update before saving.</p>}
              <label className="form-field">
                <span>Status</span>
                <select value={updateStatus} onChange={(event) => setUpdateStatus(event.target.value)}>
                  {(current.status === 'Resolved' ? ['Open'] : ticketStatuses).map((name) => (
                    <option key={name} value={name}>
                      {name}
                    </option>
                  ))}
                </select>
              </label>
              {error && (
                <p className="crm-notice" role="alert">
                  {error}
                </p>
              )}
              <footer>
                <button type="submit" className="primary-button" disabled={saving}>
                  {saving ? 'Saving…' : current.status === 'Resolved' ? 'Reopen ticket' : 'Save update'}
                </button>
              </footer>
            </form>
          </div>
        </CrmDialog>
      )}
    </div>
  );
}
