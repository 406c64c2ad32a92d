// The content of every editor dialog: the form of the request's action.
import type { EditorRequest, RecordLink, Snapshot } from '../records';
import { LeadForm, type SaveRecord } from './LeadForm';

export function RecordEditor({
  editor,
  data,
  owner,
  save,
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
    default:
      return null;
  }
}
