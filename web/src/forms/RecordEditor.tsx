// The content of every editor dialog: the form of the request's action.
import { FieldForm } from '../components/FieldForm';
import type { Field } from '../components/fields';
import type { EditorRequest, RecordLink, Snapshot } from '../records';
import { completeFields, convertFields, dealFields, fieldInput, rescheduleFields } from './activity';
import { ActivityForm } from './ActivityForm';
import { CompanyForm } from './CompanyForm';
import { ContactForm } from './ContactForm';
import type { SaveRecord } from './FormField';
import { LeadForm } from './LeadForm';
import type { Row } from './rules';

const fieldForms: Record<string, { submit: string; fields: (data: Snapshot, editor: EditorRequest, find: (rows: Row[]) => Row | undefined) => Field[] }> = {
  deal: { submit: 'Save deal', fields: (data, editor, find) => dealFields(find(data.deals), editor.stage) },
  convert: { submit: 'Qualify and create deal', fields: (data, _, find) => convertFields(data, find(data.leads)) },
  complete: { submit: 'Complete activity', fields: () => completeFields() },
  reschedule: { submit: 'Reschedule follow-up', fields: (data, _, find) => rescheduleFields(find(data.activities)) },
};

export function RecordEditor({
  editor,
  data,
  owner,
  save,
  open,
}: {
  editor: EditorRequest;
  data: Snapshot;
  owner: string;
  save: SaveRecord;
  open: (link: RecordLink) => void;
}) {
  const find = (rows: Row[]) => (editor.id === undefined ? undefined : rows.find((row) => row.id === editor.id));
  switch (editor.action) {
    case 'lead':
      return <LeadForm data={data} owner={owner} lead={find(data.leads)} save={save} />;
    case 'company':
      return <CompanyForm data={data} owner={owner} company={find(data.companies)} save={save} open={open} />;
    case 'contact':
      return <ContactForm data={data} owner={owner} contact={find(data.contacts)} save={save} open={open} />;
    case 'activity':
      return <ActivityForm data={data} owner={owner} link={editor.link} save={save} />;
  }
  const form = Object.hasOwn(fieldForms, editor.action) ? fieldForms[editor.action] : undefined;
  if (!form) return null;
  return (
    <FieldForm
      fields={form.fields(data, editor, find)}
      submit={form.submit}
      save={(values) => save(editor.action, fieldInput(editor, values))}
    />
  );
}
