import { useState } from 'react';
import type { RecordLink, Snapshot } from '../records';
import {
  contactDuplicate,
  contactInput,
  contactMessages,
  existingCompanyNamed,
  initialContactValues,
  type CompanyMode,
  type ContactValues,
} from './customers';
import { FormField, type SaveRecord } from './FormField';
import { RecordPicker } from './RecordPicker';
import { text, type Row } from './rules';
import { useRecordSubmit } from './useSubmit';
import './forms.css';
import { FormFooter } from './FormFooter';
import { OwnerFields } from './OwnerFields';

const modes: Array<[CompanyMode, string]> = [
  ['individual', 'Individual'],
  ['existing', 'Existing company'],
  ['new', 'New company'],
];

export function ContactForm({
  data,
  contact,
  owner,
  save,
  open,
}: {
  data: Snapshot;
  contact?: Row;
  owner: string;
  save: SaveRecord;
  open: (link: RecordLink) => void;
}) {
  const [values, setValues] = useState<ContactValues>(() => initialContactValues(owner, contact));
  const { submitted, saving, saveError, submit } = useRecordSubmit();
  const duplicate = contactDuplicate(data, values.email, values.phone, contact?.id);
  const messages = contactMessages(data, values, contact?.id);
  const shown = (key: keyof typeof messages) => (submitted ? messages[key] : undefined);
  const invalid = (key: keyof typeof messages) => (shown(key) ? true : undefined);
  const update = (change: Partial<ContactValues>) => setValues((current) => ({ ...current, ...change }));
  const field = (key: 'name' | 'email' | 'phone' | 'address' | 'jobTitle' | 'owner' | 'tags' | 'notes') => ({
    value: values[key],
    onChange: (event: { target: { value: string } }) => update({ [key]: event.target.value }),
  });
  const selectedCompany = data.companies.find((company) => company.id === values.company);
  const namedCompany = values.mode === 'new' ? existingCompanyNamed(data, values.newCompany) : undefined;

  const onSubmit = submit(
    () => Object.keys(messages).length > 0,
    () => save('contact', contactInput(values, contact?.id)),
  );

  return (
    <form className="company-form contact-form" noValidate onSubmit={onSubmit}>
      <p className="company-form-intro">
        Save a person as an individual, link them to an existing company, or create a company with this contact.
      </p>
      <div className="company-form-fields">
        <FormField label="Contact name" error={shown('name')} wide>
          <input name="name" {...field('name')} data-autofocus aria-invalid={invalid('name')} />
        </FormField>
        <FormField label="Email address" error={shown('email')}>
          <input name="email" type="email" {...field('email')} aria-invalid={invalid('email')} />
        </FormField>
        <FormField label="Phone" error={shown('phone')}>
          <input name="phone" type="tel" {...field('phone')} aria-invalid={invalid('phone')} />
        </FormField>
      </div>
      {duplicate && (
        <div className="company-duplicate" role="alert">
          <span>
            <strong>{`${text(duplicate, 'name')} may already be this contact`}</strong>
            <small>The email or phone matches. Open that record before adding another.</small>
          </span>
          <button type="button" onClick={() => open({ entity: 'contact', id: duplicate.id })}>
            Open contact →
          </button>
        </div>
      )}
      <fieldset className="contact-company-choice">
        <legend>Company</legend>
        {modes.map(([mode, label]) => (
          <label key={mode}>
            <input type="radio" name="company-mode" checked={values.mode === mode} onChange={() => update({ mode })} />
            {label}
          </label>
        ))}
      </fieldset>
      {values.mode === 'existing' && (
        <>
          <RecordPicker
            label="Find a company"
            items={data.companies}
            selected={selectedCompany}
            onPick={(company) => update({ company: company ? company.id : null })}
            placeholder="Search by name, email or phone"
            searchLabel="Search existing company"
            empty="No company found. Choose New company above."
            alwaysOpen
          />
          {shown('company') && <small className="lead-field-error">{shown('company')}</small>}
        </>
      )}
      {values.mode === 'new' && (
        <div className="contact-new-company">
          <FormField label="New company name" error={shown('company')}>
            <input
              value={values.newCompany}
              placeholder="Company name"
              aria-invalid={invalid('company')}
              onChange={(event) => update({ newCompany: event.target.value })}
            />
          </FormField>
          {namedCompany && (
            <p className="lead-form-hint">{`${text(namedCompany, 'name')} already exists. Saving will link this contact to that company.`}</p>
          )}
        </div>
      )}
      <div className="company-form-fields">
        <FormField label="Job title">
          <input {...field('jobTitle')} placeholder="Manager, buyer…" />
        </FormField>
        <FormField label="Preferred contact method">
          <select value={values.preferred} onChange={(event) => update({ preferred: event.target.value })}>
            <option value="">Not specified</option>
            <option value="Email">Email</option>
            <option value="Phone">Phone</option>
            <option value="Either">Either</option>
          </select>
        </FormField>
        <FormField label="Address" wide>
          <textarea {...field('address')} rows={2} placeholder="Street, city, postal code" />
        </FormField>
        <OwnerFields field={field} ownerError={shown('owner')} />
      </div>
      <FormFooter error={saveError} saving={saving} label={contact ? 'Save contact' : 'Add contact'} />
    </form>
  );
}
