// Sales figures per currency, the lead conversion rate and the overdue
// follow-ups, for one owner or all of them and an optional date range.
import { useMemo, useState } from 'react';
import { DataTable } from '../components/DataTable';
import { DateInput } from '../components/DateInput';
import { translate } from '../i18n';
import { formatMoney, localDate, type Account, type Snapshot } from '../records';
import { conversionRate, ownerChoices, salesReport } from './reports';
import './ReportsPage.css';

export interface ReportsProps {
  data: Snapshot;
  account: Account;
  online?: boolean;
  // Today's date; tests pass a fixed one.
  today?: () => string;
}

const systemToday = () => localDate();

export function ReportsPage({ data, account, today = systemToday }: ReportsProps) {
  const team = account.role === 'administrator';
  const [chosenOwner, setOwner] = useState(team ? '' : account.name);
  const [from, setFrom] = useState('');
  const [through, setThrough] = useState('');
  const owner = team ? chosenOwner : account.name;

  const report = useMemo(() => salesReport(data, { owner, from, through }, today()), [data, owner, from, through, today]);
  const owners = useMemo(() => (team ? ownerChoices(data, account.name) : [account.name]), [team, data, account.name]);

  return (
    <div className="reports-page">
      <div className="filterbar">
        <label>
          {translate('Owner')}
          <select value={owner} disabled={!team} onChange={(event) => setOwner(event.target.value)}>
            {team && <option value="">{translate('All owners')}</option>}
            {owners.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
        <label>
          {translate('From')}
          <DateInput value={from} max={through || undefined} onChange={(event) => setFrom(event.target.value)} />
        </label>
        <label>
          {translate('Through')}
          <DateInput value={through} min={from || undefined} onChange={(event) => setThrough(event.target.value)} />
        </label>
      </div>
      <section className="surface-card">
        <h2>{translate('Sales by currency')}</h2>
        <DataTable
          headers={['Currency', 'Open pipeline value', 'Weighted forecast', 'Won sales']}
          empty="No deals in this period."
          rows={report.currencies.map((row) => ({
            key: row.currency,
            cells: [
              row.currency,
              formatMoney(row.open, row.currency),
              formatMoney(row.weighted, row.currency),
              formatMoney(row.won, row.currency),
            ],
          }))}
        />
      </section>
      <div className="metrics">
        <section className="surface-card">
          <h2>{translate('Lead conversion rate')}</h2>
          <strong>{conversionRate(report.convertedLeads, report.periodLeads)}</strong>
          <p>{`${report.convertedLeads} / ${report.periodLeads} ${translate('leads converted')}`}</p>
        </section>
        <section className="surface-card">
          <h2>{translate('Overdue activities')}</h2>
          <strong>{report.overdue}</strong>
          <p>{translate('Open follow-ups due before today.')}</p>
        </section>
      </div>
      <section className="surface-card definitions">
        <h2>{translate('How these figures are calculated')}</h2>
        <p>Open pipeline sums current open deals by expected close date. Undated deals appear only with no date filter.</p>
        <p>Weighted forecast multiplies each open deal value by its current probability.</p>
        <p>Won sales sums won deal values by the date marked won. Quote acceptance is separate.</p>
        <p>Conversion rate counts leads created in the period that have a linked deal, divided by all leads created in the period.</p>
        <p>Overdue activities use the due date and assigned owner. All date boundaries are inclusive.</p>
      </section>
    </div>
  );
}
