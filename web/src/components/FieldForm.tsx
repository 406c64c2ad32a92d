import { useState, type FormEvent, type ReactNode } from 'react';
import { textLimit } from '../forms/FormField';
import { useSubmit } from '../forms/useSubmit';
import { translate } from '../i18n';
import { CrmNotice } from './CrmNotice';
import { DateInput } from './DateInput';
import { collectValues, filterOptions, optionPair, type Field } from './fields';
import './FieldForm.css';

// `first`: the form's first control, where its dialog starts.
const startHere = (first: boolean) => (first ? { 'data-autofocus': '' } : {});

export function SearchableSelect({ field, first = false }: { field: Field; first?: boolean }) {
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState(field.initial === undefined ? '' : String(field.initial));
  const shown = filterOptions(field.options ?? [], search, selected);
  return (
    <div className="searchable-select">
      <input
        type="search"
        aria-label={`Search ${translate(field.label)}`}
        placeholder="Search existing records…"
        {...startHere(first)}
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <select name={field.key} required={field.required} value={selected} onChange={(event) => setSelected(event.target.value)}>
        {shown.map(([value, label]) => (
          <option key={value} value={value}>
            {translate(label)}
          </option>
        ))}
      </select>
    </div>
  );
}

function Control({ field, first }: { field: Field; first: boolean }) {
  const initial = field.initial === undefined ? '' : String(field.initial);
  if (field.options && field.searchable) return <SearchableSelect field={field} first={first} />;
  if (field.options) {
    return (
      <select name={field.key} required={field.required} defaultValue={initial} {...startHere(first)}>
        {field.options.map(optionPair).map(([value, label]) => (
          <option key={value} value={value}>
            {translate(label)}
          </option>
        ))}
      </select>
    );
  }
  if (field.type === 'textarea') return <textarea name={field.key} rows={3} defaultValue={initial} {...startHere(first)} />;
  if (field.type === 'date') {
    return (
      <DateInput {...startHere(first)} name={field.key} defaultValue={initial} required={field.required} min={field.min} max={field.max} />
    );
  }
  return (
    <input
      {...startHere(first)}
      name={field.key}
      type={field.type ?? 'text'}
      defaultValue={initial}
      required={field.required}
      maxLength={textLimit}
      min={field.min}
      max={field.max}
      step={field.step}
    />
  );
}

// A form of labelled fields. Submission collects the values as texts and
// awaits `save` once: a second submit while a save runs does nothing. A
// failure shows its text and keeps what the user typed.
export function FieldForm({
  fields,
  submit,
  save,
  children,
}: {
  fields: Field[];
  submit: string;
  save: (values: Record<string, string>) => Promise<unknown>;
  children?: ReactNode;
}) {
  const { running, saving: busy, saveError: error, setSaveError: setError, run } = useSubmit();

  const onSubmit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running.current) return;
    const values = collectValues(event.currentTarget);
    setError('');
    await run(() => save(values));
  };

  return (
    <form className="fields" onSubmit={onSubmit}>
      {fields.map((field, index) => (
        <label key={field.key} className={field.type === 'textarea' ? 'form-field span-two' : 'form-field'}>
          <span>{translate(field.label)}</span>
          <Control field={field} first={index === 0} />
        </label>
      ))}
      {children}
      <CrmNotice message={error} reveal />
      <footer>
        <button type="submit" className="primary-button" disabled={busy}>
          {busy ? 'Saving…' : translate(submit)}
        </button>
      </footer>
    </form>
  );
}
