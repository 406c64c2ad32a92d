// The new-ticket form: the customer, the issue, its priority and owner,
// checked here and saved once.
import { useState, type FormEvent, type KeyboardEvent } from 'react';
import { crmApi } from '../api';
import { CrmDialog } from '../components/CrmDialog';
import { textLimit } from '../forms/FormField';
import { useSubmit } from '../forms/useSubmit';
import { pickerMatches } from '../search';
import { saveThenRefresh, type SaveOutcome } from '../shell/save';
import { byId, detailLine, isBlank, ticketPriorities, type CustomerRecord } from './supportTickets';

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

export function NewTicketForm({
  contacts,
  companies,
  owner,
  refresh,
  close,
  created,
}: {
  contacts: readonly CustomerRecord[];
  companies: readonly CustomerRecord[];
  owner: string;
  refresh: () => Promise<void>;
  close: () => void;
  // The ticket is saved: a failing refresh is in the outcome's notice.
  created: (outcome: SaveOutcome) => void;
}) {
  const [contact, setContact] = useState('');
  const [company, setCompany] = useState('');
  const [subject, setSubject] = useState('');
  const [details, setDetails] = useState('');
  const [priority, setPriority] = useState('Normal');
  const [ticketOwner, setTicketOwner] = useState(owner);
  const [tried, setTried] = useState(false);
  const { running, saving, saveError, setSaveError, run } = useSubmit();

  const createTicket = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setTried(true);
    setSaveError('');
    if (running.current || (!contact && !company) || isBlank(subject) || isBlank(details) || isBlank(ticketOwner)) return;
    await run(async () => {
      const outcome = await saveThenRefresh(crmApi.change, refresh, 'ticket', {
        contact: contact ? Number(contact) : null,
        company: company ? Number(company) : null,
        subject: subject.trim(),
        description: details.trim(),
        owner: ticketOwner.trim(),
        priority,
      });
      created(outcome);
    });
  };

  const chosenContact = contact ? byId(contacts, Number(contact)) : undefined;
  const contactCompany = chosenContact ? byId(companies, chosenContact.company) : undefined;

  return (
    <CrmDialog title="New support ticket" wide close={close}>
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
        {saveError && (
          <p className="crm-notice" role="alert">
            {saveError}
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
  );
}
