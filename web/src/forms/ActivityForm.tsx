import { useState } from 'react';
import { DateInput } from '../components/DateInput';
import { translate } from '../i18n';
import { localDate, type RecordLink, type Snapshot } from '../records';
import {
  activityInput,
  activityKinds,
  activityMessages,
  dateInDays,
  initialActivityValues,
  kindRows,
  recordKind,
  recordKinds,
  type ActivityValues,
} from './activity';
import { textLimit, type SaveRecord } from './FormField';
import { RecordPicker } from './RecordPicker';
import { useRecordSubmit } from './useSubmit';
import './forms.css';
import { FormFooter } from './FormFooter';

export function ActivityForm({ data, owner, link, save }: { data: Snapshot; owner: string; link?: RecordLink; save: SaveRecord }) {
  const [values, setValues] = useState<ActivityValues>(() => initialActivityValues(data, owner, link));
  const { submitted, saving, saveError, submit } = useRecordSubmit();
  const today = localDate();
  const messages = activityMessages(data, values, today);
  const shown = (key: keyof typeof messages) => (submitted ? messages[key] : undefined);
  const update = (change: Partial<ActivityValues>) => setValues((current) => ({ ...current, ...change }));
  const kind = recordKind(values.entity);
  const tab = kind.tab.toLocaleLowerCase();
  const rows = kindRows(data, values.entity);
  const selected = rows.find((row) => row.id === values.record);
  const note = values.kind === 'Note';

  const onSubmit = submit(
    () => Object.keys(messages).length > 0,
    () => save('activity', activityInput(values)),
  );

  const error = (key: keyof typeof messages) => {
    const message = shown(key);
    return message ? <small className="lead-field-error">{message}</small> : null;
  };

  return (
    <form className="activity-form" noValidate onSubmit={onSubmit}>
      <p className="activity-intro">
        Plan the next customer touchpoint or record a note. Everything stays with the related record on this device.
      </p>
      <section className="activity-section">
        <div className="activity-heading">
          <span>01</span>
          <div>
            <h3>Related record</h3>
            <p>Who or what is this activity about?</p>
          </div>
        </div>
        <div className="activity-tabs" role="group" aria-label="Record type">
          {recordKinds.map((option) => (
            <button
              key={option.entity}
              type="button"
              className={option.entity === values.entity ? 'active' : undefined}
              aria-pressed={option.entity === values.entity}
              onClick={() => update({ entity: option.entity, record: null })}
            >
              {option.tab}
            </button>
          ))}
        </div>
        <RecordPicker
          key={values.entity}
          look="bare"
          label={kind.tab}
          startHere
          alwaysOpen
          items={rows}
          selected={selected}
          onPick={(row) => update({ record: row ? row.id : null })}
          empty={`No ${tab} found. Create one first, then add its activity.`}
          detail={(row) => `#${row.id}`}
          pickedDetail={(row) => `${kind.singular} · #${row.id}`}
        />
        {error('record')}
      </section>
      <section className="activity-section">
        <div className="activity-heading">
          <span>02</span>
          <div>
            <h3>Activity details</h3>
            <p>Choose what you will do and when.</p>
          </div>
        </div>
        <div className="activity-types" role="group" aria-label="Activity type">
          {activityKinds.map((option) => (
            <button
              key={option.kind}
              type="button"
              className={option.kind === values.kind ? 'active' : undefined}
              aria-pressed={option.kind === values.kind}
              onClick={() => update({ kind: option.kind })}
            >
              <span className="activity-type-icon" aria-hidden="true">
                {option.symbol}
              </span>
              <strong>{translate(option.kind)}</strong>
              <small>{option.hint}</small>
            </button>
          ))}
        </div>
        <div className="activity-fields">
          <label className="form-field span-two">
            <span>{translate('Subject')}</span>
            {/* Where the dialog starts when the record is given. */}
            <input
              data-autofocus
              name="name"
              value={values.name}
              maxLength={textLimit}
              placeholder={activityKinds.find((option) => option.kind === values.kind)?.subject}
              aria-invalid={shown('name') ? true : undefined}
              onChange={(event) => update({ name: event.target.value })}
            />
            {error('name')}
          </label>
          <div className="form-field">
            <label htmlFor="activity-due">{note ? 'Date' : translate('Due date')}</label>
            <DateInput
              id="activity-due"
              name="due"
              min={today}
              value={values.due}
              aria-invalid={shown('due') ? true : undefined}
              onChange={(event) => update({ due: event.target.value })}
            />
            <div className="activity-date-shortcuts">
              <button type="button" onClick={() => update({ due: dateInDays(0) })}>
                Today
              </button>
              <button type="button" onClick={() => update({ due: dateInDays(1) })}>
                Tomorrow
              </button>
              <button type="button" onClick={() => update({ due: dateInDays(7) })}>
                Next week
              </button>
            </div>
            {error('due')}
          </div>
          <label className="form-field">
            <span>{translate('Owner')}</span>
            <input
              name="owner"
              value={values.owner}
              maxLength={textLimit}
              aria-invalid={shown('owner') ? true : undefined}
              onChange={(event) => update({ owner: event.target.value })}
            />
            {error('owner')}
          </label>
          <label className="form-field span-two">
            <span>{note ? translate('Note') : 'Details (optional)'}</span>
            <textarea
              name="outcome"
              rows={3}
              maxLength={textLimit}
              placeholder="Add context for this activity…"
              value={values.outcome}
              onChange={(event) => update({ outcome: event.target.value })}
            />
          </label>
        </div>
        {note && (
          <p className="activity-note-hint">
            Notes are saved as complete immediately. Calls, meetings, and tasks stay open until you record an outcome.
          </p>
        )}
      </section>
      <FormFooter error={saveError} saving={saving} label={note ? 'Save note' : translate('Save activity')} />
    </form>
  );
}
