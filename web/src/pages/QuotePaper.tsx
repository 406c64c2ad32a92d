// The printable quotation: every amount shown is the stored one.
import { translate } from '../i18n';
import type { QuoteRow } from '../records';
import { formatMoney, quoteNumber, unitsToText, type StoredQuoteLine } from './quoteLines';
import './quote.css';

export function QuotePaper({ q }: { q: QuoteRow }) {
  const currency = String(q.currency ?? '');
  const items = Array.isArray(q.items) ? (q.items as StoredQuoteLine[]) : [];
  const totals: Array<[string, unknown]> = [
    ['Subtotal', q.subtotal],
    ['Discount', q.discount],
    ['Tax', q.tax],
    ['Total', q.total],
  ];
  return (
    <article className="quote-paper">
      <div className="paper-head">
        <div>
          <img src="/crm-logo.png" alt="" width={95} />
          <p className="paper-brand">Velmar CRM</p>
        </div>
        <div className="paper-right">
          <h2>{translate('Quotation')}</h2>
          <strong>{quoteNumber(q)}</strong>
        </div>
      </div>
      <div className="paper-head">
        <div>
          <small>{translate('Prepared for')}</small>
          <h3>{String(q.customer ?? '')}</h3>
          <p>{String(q.company_name ?? '')}</p>
          <p>{String(q.address ?? '')}</p>
        </div>
        <div className="paper-right">
          <p>
            {translate('Issued')}
            {' · '}
            {String(q.issued ?? '')}
          </p>
          <p>
            {translate('Valid through')}
            {' · '}
            {q.valid}
          </p>
        </div>
      </div>
      <table className="data-table">
        <thead>
          <tr>
            {['Description', 'Quantity', 'Unit price', 'Discount %', 'Tax %', 'Amount'].map((header) => (
              <th key={header}>{translate(header)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {items.map((line, index) => (
            <tr key={index}>
              <td>{line.description}</td>
              <td>{unitsToText(line.quantity, 3)}</td>
              <td>{formatMoney(line.price, currency)}</td>
              <td>{unitsToText(line.discount, 2)}</td>
              <td>{unitsToText(line.tax, 2)}</td>
              <td>{formatMoney(line.total, currency)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="paper-totals">
        {totals.map(([label, value]) => (
          <div key={label}>
            <span>{translate(label)}</span>
            <span>{formatMoney(Number(value ?? 0), currency)}</span>
          </div>
        ))}
      </div>
    </article>
  );
}
