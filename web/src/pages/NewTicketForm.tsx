// The new-ticket form: the customer, the issue, its priority and owner,
// checked here and saved once.
import { useState, type FormEvent } from 'react';
import { crmApi } from '../api';
import { CrmDialog } from '../components/CrmDialog';
import { CrmNotice } from '../components/CrmNotice';
import { textLimit } from '../forms/FormField';
import { RecordPicker } from '../forms/RecordPicker';
import { detailLine } from '../forms/rules';
import { useSubmit } from '../forms/useSubmit';
import { saveThenRefresh, type SaveOutcome } from '../shell/save';
import { byId, isBlank, ticketPriorities, type CustomerRecord } from './supportTickets';

const noMatch = 'No match found. Add the customer first in Contacts or Companies.';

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
        <RecordPicker
          label="Contact"
          startHere
          items={contacts}
          selected={chosenContact}
          onPick={(row) => {
            setContact(row ? String(row.id) : '');
            setCompany('');
          }}
          placeholder="Type a name, email or phone"
          empty={noMatch}
          detail={(row) => detailLine(row, { companies })}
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
          <RecordPicker
            label="Company"
            items={companies}
            selected={company ? byId(companies, Number(company)) : undefined}
            onPick={(row) => setCompany(row ? String(row.id) : '')}
            placeholder="Type a company name, email or phone"
            empty={noMatch}
            detail={(row) => detailLine(row)}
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
        <CrmNotice message={saveError} role="alert" reveal />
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
