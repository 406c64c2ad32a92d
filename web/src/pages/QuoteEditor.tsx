// The quotation editor: the lines of a new quotation or of a revision, the
// validity date and the running total, issued through `save`.
import { useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { CrmNotice } from '../components/CrmNotice';
import { DateInput } from '../components/DateInput';
import { useSubmit } from '../forms/useSubmit';
import { translate } from '../i18n';
import { localDate, type DealRow, type QuoteRow } from '../records';
import {
  addDays,
  formatMoney,
  fromStoredLine,
  newQuoteLine,
  quoteTotal,
  toQuoteLineUnits,
  type QuoteLineText,
  type StoredQuoteLine,
} from './quoteLines';
import './quote.css';

const numberInputs: Array<{ key: keyof QuoteLineText; label: string; min: string; max: string; step: string }> = [
  { key: 'quantity', label: 'Quantity', min: '0.001', max: '1000000', step: '0.001' },
  { key: 'price', label: 'Unit price', min: '0', max: '9999999.99', step: '0.01' },
  { key: 'discount', label: 'Discount %', min: '0', max: '100', step: '0.01' },
  { key: 'tax', label: 'Tax %', min: '0', max: '100', step: '0.01' },
];

function startingLines(previous: QuoteRow | undefined): QuoteLineText[] {
  const stored = previous?.items;
  if (Array.isArray(stored) && stored.length > 0) return (stored as StoredQuoteLine[]).map(fromStoredLine);
  return [newQuoteLine()];
}

function startingValidity(previous: QuoteRow | undefined, today: string): string {
  if (previous && previous.valid >= today) return previous.valid;
  return localDate(addDays(new Date(), 30));
}

export function QuoteEditor({
  deal,
  previous,
  save,
}: {
  deal: DealRow | undefined;
  previous?: QuoteRow;
  save: (input: Record<string, unknown>) => Promise<unknown>;
}) {
  const today = localDate();
  const [lines, setLines] = useState(() => startingLines(previous));
  const [valid, setValid] = useState(() => startingValidity(previous, today));
  const { running, saving: busy, saveError: error, setSaveError: setError, run } = useSubmit();
  // Where the focus goes once the lines are drawn after "Add line" or
  // "Remove line": the description of the line at that position, or "Add
  // line" when no line is left there (a removed line's button would take the
  // focus with it to the page body).
  const focusLine = useRef<number | null>(null);
  const descriptions = useRef<Array<HTMLInputElement | null>>([]);
  const addLine = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const at = focusLine.current;
    focusLine.current = null;
    if (at !== null) (descriptions.current[at] ?? addLine.current)?.focus();
  }, [lines.length]);

  if (!deal) return null;
  const currency = String(deal.currency ?? '');

  const edit = (index: number, key: keyof QuoteLineText, value: string) =>
    setLines((current) => current.map((line, at) => (at === index ? { ...line, [key]: value } : line)));

  const issue = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running.current) return;
    setError('');
    const input: Record<string, unknown> = { deal: deal.id };
    if (previous) input.previous = previous.id;
    input.valid = valid;
    input.items = lines.map(toQuoteLineUnits);
    await run(() => save(input));
  };

  return (
    <form className="quote-editor" onSubmit={issue}>
      <p className="quote-deal">
        {deal.name}
        {' · '}
        {currency}
      </p>
      <label className="form-field quote-valid">
        <span>{translate('Valid through')}</span>
        <DateInput data-autofocus required min={today} value={valid} onChange={(event) => setValid(event.target.value)} />
      </label>
      {lines.map((line, index) => (
        <fieldset key={index} className="quote-line">
          <legend>
            {translate('Line')} {index + 1}
          </legend>
          <label className="form-field">
            <span>Description</span>
            <input
              ref={(element) => {
                descriptions.current[index] = element;
              }}
              required
              value={line.description}
              onChange={(event) => edit(index, 'description', event.target.value)}
            />
          </label>
          {numberInputs.map((input) => (
            <label key={input.key} className="form-field">
              <span>{translate(input.label)}</span>
              <input
                type="number"
                required
                min={input.min}
                max={input.max}
                step={input.step}
                value={line[input.key]}
                onChange={(event) => edit(index, input.key, event.target.value)}
              />
            </label>
          ))}
          <button
            type="button"
            disabled={lines.length === 1}
            onClick={() => {
              focusLine.current = index;
              setLines((current) => current.filter((_, at) => at !== index));
            }}
          >
            {translate('Remove line')}
          </button>
        </fieldset>
      ))}
      <button
        type="button"
        ref={addLine}
        className="quote-add"
        onClick={() => {
          focusLine.current = lines.length;
          setLines((current) => [...current, newQuoteLine()]);
        }}
      >
        {translate('Add line')}
      </button>
      <p className="quote-total">
        {translate('Total')} <strong>{formatMoney(quoteTotal(lines), currency)}</strong>
      </p>
      <CrmNotice message={error} reveal />
      <footer>
        <button type="submit" className="primary-button" disabled={busy}>
          {previous ? 'Issue revision' : 'Issue quotation'}
        </button>
      </footer>
    </form>
  );
}
