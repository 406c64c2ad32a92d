// One record's details: its facts, the records linked to it, its activities
// and its customer timeline, with the actions that start from a record.
import { DataTable } from '../components/DataTable';
import { translate } from '../i18n';
import { formatMoney, quoteNumber, type EditorRequest, type QuoteRow, type RecordLink, type Snapshot } from '../records';
import { fieldText, recordFacts, recordRelations } from './recordLists';
import './RecordListPage.css';

export interface RecordDetailsProps {
  link: RecordLink;
  data: Snapshot;
  edit: (editor: EditorRequest) => void;
  open: (link: RecordLink) => void;
  quote: (row: QuoteRow) => void;
  issue: (deal: number) => void;
  complete: (id: number) => void;
  openTicket: (id: number) => void;
}

function dateTimeText(text: string): string {
  const moment = new Date(text);
  return Number.isNaN(moment.getTime()) ? text : moment.toLocaleString();
}

export function RecordDetails({ link, data, edit, open, quote, issue, complete, openTicket }: RecordDetailsProps) {
  const relations = recordRelations(data, link);
  if (!relations) {
    return <p className="empty-state">This record is no longer in the workspace.</p>;
  }
  const { record, deals, activities, timeline } = relations;
  const converted = link.entity === 'lead' && deals.length > 0;
  const company = record.company ? data.companies.find((row) => row.id === record.company) : undefined;
  const contact = record.contact ? data.contacts.find((row) => row.id === record.contact) : undefined;
  const companyContacts = link.entity === 'company' ? data.contacts.filter((row) => row.company === link.id) : [];
  const tickets =
    link.entity === 'contact' || link.entity === 'company' ? data.tickets.filter((ticket) => ticket[link.entity] === link.id) : [];
  const quotes = link.entity === 'deal' ? data.quotes.filter((row) => row.deal === link.id) : [];

  return (
    <div className="record-details">
      <div className="detail-top">
        <small>{`${link.entity.toUpperCase()} · #${link.id}`}</small>
        <h2>{fieldText(record.name)}</h2>
        <div className="toolbar">
          {!converted && (
            <button type="button" onClick={() => edit({ action: link.entity, id: link.id })}>
              {translate('Edit details')}
            </button>
          )}
          <button type="button" onClick={() => edit({ action: 'activity', link })}>
            {translate('Add activity')}
          </button>
          {link.entity === 'lead' && !converted && (
            <button type="button" className="primary-button" onClick={() => edit({ action: 'convert', id: link.id })}>
              {translate('Convert to deal')}
            </button>
          )}
          {link.entity === 'deal' && (
            <button type="button" onClick={() => issue(link.id)}>
              {translate('Prepare quotation')}
            </button>
          )}
        </div>
      </div>
      <dl className="facts">
        {recordFacts(record).map(([label, value]) => (
          <div key={label + value}>
            <dt>{translate(label)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
        {Object.hasOwn(record, 'value') && (
          <div>
            <dt>{translate('Deal value')}</dt>
            <dd>{formatMoney(record.value as number, record.currency)}</dd>
          </div>
        )}
        {record.company != null && (
          <div>
            <dt>{translate('Company')}</dt>
            <dd>
              <button type="button" onClick={() => open({ entity: 'company', id: record.company as number })}>
                {fieldText(company?.name)}
              </button>
            </dd>
          </div>
        )}
        {record.contact != null && (
          <div>
            <dt>{translate('Contact')}</dt>
            <dd>
              <button type="button" onClick={() => open({ entity: 'contact', id: record.contact as number })}>
                {fieldText(contact?.name)}
              </button>
            </dd>
          </div>
        )}
      </dl>
      {companyContacts.length > 0 && (
        <div className="toolbar detail-contacts">
          {companyContacts.map((row) => (
            <button key={row.id} type="button" onClick={() => open({ entity: 'contact', id: row.id })}>
              {fieldText(row.name)}
            </button>
          ))}
        </div>
      )}
      {link.entity !== 'deal' && deals.length > 0 && (
        <section>
          <h3>{translate('Linked deals')}</h3>
          {deals.map((deal) => (
            <button key={deal.id} type="button" onClick={() => open({ entity: 'deal', id: deal.id })}>
              {`${fieldText(deal.name)} →`}
            </button>
          ))}
        </section>
      )}
      {tickets.length > 0 && (
        <section>
          <h3>Support tickets</h3>
          <div className="toolbar">
            {tickets.map((ticket) => (
              <button key={ticket.id} type="button" onClick={() => openTicket(ticket.id)}>
                {`#${ticket.id} · ${fieldText(ticket.subject)} · ${fieldText(ticket.status)} →`}
              </button>
            ))}
          </div>
        </section>
      )}
      {quotes.length > 0 && (
        <section>
          <h3>{translate('Quotations')}</h3>
          {quotes.map((row) => (
            <button key={row.id} type="button" onClick={() => quote(row)}>
              {`${quoteNumber(row)} · ${formatMoney(row.total as number, row.currency)}`}
            </button>
          ))}
        </section>
      )}
      <section>
        <h3>{translate('Activities')}</h3>
        <DataTable
          headers={['Activity', 'Due', 'Outcome']}
          empty="No activities yet."
          rows={activities.map((activity) => ({
            key: activity.id,
            cells: [
              fieldText(activity.name),
              fieldText(activity.due),
              activity.completed ? (
                fieldText(activity.outcome) || translate('Complete')
              ) : (
                <span className="toolbar">
                  <button type="button" onClick={() => complete(activity.id)}>
                    {translate('Record outcome')}
                  </button>
                  <button type="button" onClick={() => edit({ action: 'reschedule', id: activity.id, link })}>
                    Reschedule
                  </button>
                </span>
              ),
            ],
          }))}
        />
      </section>
      <section>
        <h3>Customer timeline</h3>
        <p>Calls, notes, deal changes and quotations linked to this record.</p>
        <ol className="timeline">
          {timeline.map((entry) => (
            <li key={entry.key}>
              <strong>{entry.message}</strong>
              <time dateTime={entry.date}>{`${entry.label} · ${dateTimeText(entry.date)}`}</time>
            </li>
          ))}
        </ol>
      </section>
    </div>
  );
}
