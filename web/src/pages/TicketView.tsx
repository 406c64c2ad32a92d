// One ticket: its issue, its history of updates and the form that adds an
// update (or reopens a resolved ticket).
import { useState, type FormEvent } from 'react';
import { crmApi } from '../api';
import { CrmDialog } from '../components/CrmDialog';
import { CrmNotice } from '../components/CrmNotice';
import { textLimit } from '../forms/FormField';
import { useSubmit } from '../forms/useSubmit';
import { saveThenRefresh } from '../shell/save';
import { customerName, isBlank, ticketStatuses, type CustomerRecord, type TicketRecord, type TicketUpdateRecord } from './supportTickets';

export function PriorityPill({ priority }: { priority: string }) {
  return <span className={`support-priority ${priority.toLowerCase()}`}>{priority}</span>;
}

export function StatusPill({ status }: { status: string }) {
  return <span className="support-status">{status}</span>;
}

export function TicketView({
  ticket,
  updates,
  contacts,
  companies,
  startStatus,
  notice,
  clearNotice,
  refresh,
  close,
}: {
  ticket: TicketRecord;
  updates: readonly TicketUpdateRecord[];
  contacts: readonly CustomerRecord[];
  companies: readonly CustomerRecord[];
  // The status the update form starts with.
  startStatus: string;
  // A page notice shown in the form until the next save.
  notice: string;
  clearNotice: () => void;
  refresh: () => Promise<void>;
  close: () => void;
}) {
  const [updateText, setUpdateText] = useState('');
  const [updateStatus, setUpdateStatus] = useState(startStatus);
  const [tried, setTried] = useState(false);
  const { running, saving, saveError, setSaveError, run } = useSubmit();
  const shownError = saveError || notice;

  const addUpdate = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setTried(true);
    setSaveError('');
    clearNotice();
    if (running.current || isBlank(updateText)) return;
    const sent = updateStatus;
    await run(async () => {
      const outcome = await saveThenRefresh(crmApi.change, refresh, 'ticket_update', {
        id: ticket.id,
        message: updateText.trim(),
        status: sent,
      });
      setUpdateText('');
      setTried(false);
      if (sent === 'Resolved') setUpdateStatus('Open');
      setSaveError(outcome.refreshed ? '' : outcome.notice);
    });
  };

  return (
    <CrmDialog title={`Ticket #${ticket.id}`} wide close={close}>
      <div className="ticket-view">
        <div className="ticket-head">
          <div>
            <h3>{ticket.subject}</h3>
            <small>
              {customerName(ticket, contacts, companies)}
              {' · '}
              {ticket.owner}
            </small>
          </div>
          <div>
            <PriorityPill priority={ticket.priority} />
            <StatusPill status={ticket.status} />
          </div>
        </div>
        <h4>Issue</h4>
        <p className="ticket-description">{ticket.description}</p>
        <h4>Updates</h4>
        <ol className="ticket-updates">
          {updates
            .filter((update) => update.ticket === ticket.id)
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
          <h4>{ticket.status === 'Resolved' ? 'Reopen ticket' : 'Add an update'}</h4>
          <label className="form-field">
            <span>Update</span>
            <textarea
              data-autofocus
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
              {(ticket.status === 'Resolved' ? ['Open'] : ticketStatuses).map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
          <CrmNotice message={shownError} role="alert" reveal={saveError !== ''} />
          <footer>
            <button type="submit" className="primary-button" disabled={saving}>
              {saving ? 'Saving…' : ticket.status === 'Resolved' ? 'Reopen ticket' : 'Save update'}
            </button>
          </footer>
        </form>
      </div>
    </CrmDialog>
  );
}
