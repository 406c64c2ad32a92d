import { useRef, useState } from 'react';
import type { RecordLink, Snapshot } from '../records';
import { companyDuplicate, companyInput, companyMessageOrder, companyMessages, initialCompanyValues, type CompanyValues } from './customers';
import { FormField, reveal, textLimit, type SaveRecord } from './FormField';
import { text, type Row } from './rules';
import { useRecordSubmit } from './useSubmit';
import './forms.css';
import { FormFooter } from './FormFooter';
import { OwnerFields } from './OwnerFields';

export function CompanyForm({
  data,
  company,
  owner,
  save,
  open,
}: {
  data: Snapshot;
  company?: Row;
  owner: string;
  save: SaveRecord;
  open: (link: RecordLink) => void;
}) {
  const [values, setValues] = useState<CompanyValues>(() => initialCompanyValues(owner, company));
  const { submitted, saving, saveError, submit } = useRecordSubmit();
  const form = useRef<HTMLFormElement>(null);
  const duplicate = companyDuplicate(data, values.name, company?.id);
  const messages = companyMessages(data, values, company?.id);
  const shown = (key: keyof typeof messages) => (submitted ? messages[key] : undefined);
  const field = (key: keyof CompanyValues) => ({
    name: key,
    value: values[key],
    maxLength: textLimit,
    onChange: (event: { target: { value: string } }) => setValues((current) => ({ ...current, [key]: event.target.value })),
  });
  const invalid = (key: keyof typeof messages) => (shown(key) ? true : undefined);

  const onSubmit = submit(
    () => {
      const first = companyMessageOrder.find((key) => messages[key]);
      if (!first) return false;
      reveal(form.current?.querySelector(`[name="${first}"]`));
      return true;
    },
    () => save('company', companyInput(values, company?.id)),
  );

  return (
    <form ref={form} className="company-form" noValidate onSubmit={onSubmit}>
      <p className="company-form-intro">
        Keep company details in one place. Contacts and leads linked to this company stay connected when you edit its name.
      </p>
      <div className="company-form-fields">
        <FormField label="Company name" error={shown('name')} wide>
          <input {...field('name')} data-autofocus aria-invalid={invalid('name')} />
        </FormField>
        {duplicate && (
          <div className="company-duplicate span-two" role="alert">
            <span>
              <strong>{`${text(duplicate, 'name')} already exists`}</strong>
              <small>Use this record to avoid duplicate companies and split customer histories.</small>
            </span>
            <button type="button" onClick={() => open({ entity: 'company', id: duplicate.id })}>
              Open company →
            </button>
          </div>
        )}
        <FormField label="Email address" error={shown('email')}>
          <input {...field('email')} type="email" aria-invalid={invalid('email')} />
        </FormField>
        <FormField label="Phone" error={shown('phone')}>
          <input {...field('phone')} type="tel" aria-invalid={invalid('phone')} />
        </FormField>
        <OwnerFields field={field} ownerError={shown('owner')} />
      </div>
      {!values.email.trim() && !values.phone.trim() && (
        <p className="lead-form-hint">Add an email or phone number so your team can reach this company.</p>
      )}
      <FormFooter error={saveError} saving={saving} label={company ? 'Save company' : 'Add company'} />
    </form>
  );
}
