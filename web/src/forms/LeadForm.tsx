import { useRef, useState } from 'react';
import { DateInput } from '../components/DateInput';
import { translate } from '../i18n';
import { localDate, type Snapshot } from '../records';
import {
  companyPreview,
  customerPreview,
  deriveLead,
  initialLeadValues,
  leadInput,
  leadMessageOrder,
  leadMessages,
  leadStatuses,
  leadSummary,
  pickCompany,
  pickCustomer,
  suggestedCustomer,
  type LeadKey,
  type LeadValues,
} from './lead';
import { FormField, reveal, textLimit, type SaveRecord } from './FormField';
import { RecordPicker } from './RecordPicker';
import { ref, text, type Row } from './rules';
import { useRecordSubmit } from './useSubmit';
import './forms.css';
import { FormFooter } from './FormFooter';

export function LeadForm({ data, owner, lead, save }: { data: Snapshot; owner: string; lead?: Row; save: SaveRecord }) {
  const [values, setValues] = useState<LeadValues>(() => initialLeadValues(data, owner, lead));
  const [touched, setTouched] = useState<Set<string>>(() => new Set());
  const { submitted, saving, saveError, submit } = useRecordSubmit();
  const form = useRef<HTMLFormElement>(null);

  const state = deriveLead(data, values);
  const messages = leadMessages(values, state, localDate());
  const summary = leadSummary(values, state, messages, submitted);
  const suggestion = suggestedCustomer(values, state);
  const customerLocked = values.customer !== null;
  const companyLocked = !!state.selectedCustomer && ref(state.selectedCustomer, 'company') !== null;

  const update = (change: Partial<LeadValues>) => setValues((current) => ({ ...current, ...change }));
  const shown = (key: LeadKey) => (submitted || touched.has(key) ? messages[key] : undefined);
  const blur = (key: string) => () => setTouched((current) => (current.has(key) ? current : new Set(current).add(key)));
  const invalid = (key: LeadKey) => (shown(key) ? true : undefined);

  const onSubmit = submit(
    () => {
      const first = leadMessageOrder.find((key) => messages[key]);
      if (!first) return false;
      const selector =
        first === 'contact'
          ? 'input[aria-label="Search existing customer"]'
          : first === 'company'
            ? 'input[aria-label="Search existing company"]'
            : `[name="${first}"]`;
      reveal(form.current?.querySelector(selector));
      return true;
    },
    () => save('lead', leadInput(values, lead?.id)),
  );

  const linkCompanyName = state.effectiveCompany ? text(state.effectiveCompany, 'name') : values.companyName.trim();

  return (
    <form ref={form} className="lead-form" noValidate onSubmit={onSubmit}>
      <div className="lead-form-hero">
        <span className="lead-step-number">01</span>
        <div>
          <strong>Choose who this lead is for</strong>
          <p className="lead-intro">Search your saved customers and companies, or enter a new one below.</p>
        </div>
      </div>
      <div className="lead-choice-grid">
        <RecordPicker
          label="Existing customer"
          startHere
          items={data.contacts}
          selected={state.selectedCustomer}
          onPick={(contact) => setValues((current) => pickCustomer(data, current, contact))}
        />
        <RecordPicker
          label="Existing company"
          items={data.companies}
          selected={state.selectedCompany}
          locked={companyLocked}
          onPick={(company) => setValues((current) => pickCompany(current, company))}
        />
      </div>
      {summary && (
        <div className="lead-validation-summary" role="alert">
          {summary}
        </div>
      )}
      {customerLocked && (
        <p className="lead-form-hint">
          This customer’s details are loaded from Contacts. To change their saved details, open the customer record.
        </p>
      )}
      <section className="lead-form-section">
        <div className="lead-section-heading">
          <span className="lead-step-number">02</span>
          <div>
            <h3>Customer details</h3>
            <p>Enter the person you will contact.</p>
          </div>
        </div>
        <div className="fields">
          <FormField label="Customer name" error={shown('name')}>
            <input
              name="name"
              value={values.name}
              maxLength={textLimit}
              readOnly={customerLocked}
              aria-invalid={invalid('name')}
              onChange={(event) => update({ name: event.target.value })}
              onBlur={blur('name')}
            />
          </FormField>
          <FormField label="Company name">
            <input
              name="company_name"
              value={values.companyName}
              maxLength={textLimit}
              readOnly={companyLocked}
              placeholder="Optional for an individual customer"
              onChange={(event) => update({ companyName: event.target.value, company: null })}
            />
          </FormField>
          <FormField label="Email address" error={shown('email')}>
            <input
              name="email"
              type="email"
              value={values.email}
              maxLength={textLimit}
              readOnly={customerLocked}
              aria-invalid={invalid('email')}
              onChange={(event) => update({ email: event.target.value })}
              onBlur={blur('email')}
            />
          </FormField>
          <FormField label="Phone" error={shown('phone')}>
            <input
              name="phone"
              type="tel"
              value={values.phone}
              maxLength={textLimit}
              readOnly={customerLocked}
              aria-invalid={invalid('phone')}
              onChange={(event) => update({ phone: event.target.value })}
              onBlur={blur('phone')}
            />
          </FormField>
        </div>
        {suggestion && (
          <button
            type="button"
            className="lead-match-suggestion"
            onClick={() => setValues((current) => pickCustomer(data, current, suggestion))}
          >
            Use existing customer: <b>{text(suggestion, 'name')}</b> →
          </button>
        )}
        {state.linkNeeded && (
          <label className="lead-link-choice">
            <input
              type="checkbox"
              checked={values.linkConfirmed}
              onChange={(event) => update({ linkConfirmed: event.target.checked })}
            />
            <span>
              <strong>{`Link ${text(state.selectedCustomer, 'name')} to ${linkCompanyName}`}</strong>
              <small>This also updates the existing customer in Contacts.</small>
            </span>
          </label>
        )}
      </section>
      <section className="lead-form-section">
        <div className="lead-section-heading">
          <span className="lead-step-number">03</span>
          <div>
            <h3>Lead details</h3>
            <p>Track the source, owner and next follow-up.</p>
          </div>
        </div>
        <div className="fields">
          <FormField label="Lead source">
            {/* Where an edit starts: the customer's fields are read-only once picked. */}
            <input
              data-autofocus
              name="source"
              value={values.source}
              maxLength={textLimit}
              placeholder="Referral, website, walk-in…"
              onChange={(event) => update({ source: event.target.value })}
            />
          </FormField>
          <FormField label="Status">
            <select name="status" value={values.status} onChange={(event) => update({ status: event.target.value })}>
              {leadStatuses.map((status) => (
                <option key={status} value={status}>
                  {translate(status)}
                </option>
              ))}
            </select>
          </FormField>
          <FormField label="Owner" error={shown('owner')}>
            <input
              name="owner"
              value={values.owner}
              maxLength={textLimit}
              aria-invalid={invalid('owner')}
              onChange={(event) => update({ owner: event.target.value })}
              onBlur={blur('owner')}
            />
          </FormField>
          <FormField label="Schedule a follow-up call" error={shown('follow_up')}>
            <DateInput
              name="follow_up"
              min={localDate()}
              value={values.followUp}
              aria-invalid={invalid('follow_up')}
              onChange={(event) => update({ followUp: event.target.value })}
              onBlur={blur('follow_up')}
            />
          </FormField>
          <FormField label="Notes" wide>
            <textarea
              name="notes"
              rows={3}
              value={values.notes}
              maxLength={textLimit}
              onChange={(event) => update({ notes: event.target.value })}
            />
          </FormField>
        </div>
      </section>
      <div className="lead-save-preview">
        <strong>Save preview</strong>
        <span>{`Customer: ${customerPreview(values, state)}`}</span>
        <span>{`Company: ${companyPreview(values, state)}`}</span>
        {values.followUp && <span>{`Follow-up: ${values.followUp}`}</span>}
      </div>
      {!values.email.trim() && !values.phone.trim() && (
        <p className="lead-form-hint">Add an email address or phone number so you can contact this customer later.</p>
      )}
      <FormFooter error={saveError} saving={saving} label={lead ? 'Save lead' : 'Add lead'} local={false} />
    </form>
  );
}
