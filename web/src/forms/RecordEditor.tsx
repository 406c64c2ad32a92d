// The content of every editor dialog: the form of the request's action.
import type { EditorRequest, RecordLink, Snapshot } from '../records';
import { CompanyForm } from './CompanyForm';
import { ContactForm } from './ContactForm';
import { LeadForm, type SaveRecord } from './LeadForm';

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
  const find = (rows: Snapshot['leads']) => (editor.id === undefined ? undefined : rows.find((row) => row.id === editor.id));
  switch (editor.action) {
    case 'lead':
      return <LeadForm data={data} owner={owner} lead={find(data.leads)} save={save} />;
    case 'company':
      return <CompanyForm data={data} owner={owner} company={find(data.companies)} save={save} open={open} />;
    case 'contact':
      return <ContactForm data={data} owner={owner} contact={find(data.contacts)} save={save} open={open} />;
    default:
      return null;
  }
}
