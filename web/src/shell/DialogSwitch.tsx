// The open dialog: a record, an editor, a quotation being prepared or
// issued, or the keyboard shortcuts.
import type { ReactNode } from 'react';
import { errorText } from '../bridge';
import { CrmDialog } from '../components/CrmDialog';
import { RecordEditor } from '../forms/RecordEditor';
import { translate } from '../i18n';
import { QuoteEditor } from '../pages/QuoteEditor';
import { QuotePaper } from '../pages/QuotePaper';
import { RecordDetails } from '../pages/RecordDetails';
import { isLatestRevision, localDate, type EditorRequest, type QuoteRow, type RecordLink, type Snapshot } from '../records';
import { pageList } from './pages';
import { editTitle, type Dialog } from './rules';
import './DialogSwitch.css';

export interface DialogSwitchProps {
  dialog: Dialog | null;
  setDialog: (dialog: Dialog | null) => void;
  data: Snapshot;
  owner: string;
  open: (link: RecordLink) => void;
  edit: (editor: EditorRequest) => void;
  quote: (row: QuoteRow) => void;
  saveRecord: (action: string, input: Record<string, unknown>) => Promise<number>;
  openTicket: (id: number) => void;
}

export function DialogSwitch(props: DialogSwitchProps) {
  const { dialog } = props;
  if (!dialog) return null;
  return (
    // Recreated (and so reopened) whenever the dialog state changes.
    <div className="dialog-host" key={JSON.stringify(dialog)}>
      {dialogView(dialog, props)}
    </div>
  );
}

function dialogView(
  dialog: Dialog,
  { setDialog, data, owner, open, edit, quote, saveRecord, openTicket }: DialogSwitchProps,
): ReactNode {
  const close = () => setDialog(null);
  switch (dialog.type) {
    case 'record':
      return (
        <CrmDialog title="Record details" wide close={close}>
          <RecordDetails
            link={dialog.link}
            data={data}
            edit={edit}
            open={open}
            issue={(deal: number) => setDialog({ type: 'issue', deal })}
            quote={quote}
            complete={(id: number) => edit({ action: 'complete', id, link: dialog.link })}
            openTicket={openTicket}
          />
        </CrmDialog>
      );
    case 'edit':
      return (
        <CrmDialog
          title={editTitle(dialog.editor)}
          wide={['lead', 'company', 'contact', 'activity'].includes(dialog.editor.action)}
          close={close}
        >
          <RecordEditor editor={dialog.editor} data={data} owner={owner} save={saveRecord} open={open} />
        </CrmDialog>
      );
    case 'issue':
      return (
        <CrmDialog title="Prepare quotation" wide close={close}>
          <QuoteEditor
            deal={data.deals.find((deal) => deal.id === dialog.deal)}
            previous={dialog.previous === undefined ? undefined : data.quotes.find((q) => q.id === dialog.previous)}
            save={(input: Record<string, unknown>) => saveRecord('quote', input)}
          />
        </CrmDialog>
      );
    case 'quote': {
      const row = data.quotes.find((q) => q.id === dialog.id);
      if (!row) return null;
      const latest = isLatestRevision(data, row);
      return (
        <CrmDialog title="Issued quotation" wide close={close}>
          <QuotePaper q={row} />
          <footer>
            <button type="button" onClick={() => window.print()}>
              {translate('Print or save PDF')}
            </button>
            {latest && (
              <>
                <button type="button" onClick={() => setDialog({ type: 'issue', deal: row.deal, previous: row.id })}>
                  {translate('Create revision')}
                </button>
                <button
                  type="button"
                  className="primary-button"
                  disabled={!!row.accepted || row.valid < localDate()}
                  onClick={() => saveRecord('accept', { id: row.id }).catch((failure) => window.alert(errorText(failure)))}
                >
                  {row.accepted ? 'Accepted' : 'Record acceptance'}
                </button>
              </>
            )}
          </footer>
        </CrmDialog>
      );
    }
    case 'shortcuts':
      return (
        <CrmDialog title="Keyboard shortcuts" wide close={close}>
          <p>Use Alt and a number to move between workspace sections.</p>
          <dl className="shortcut-list">
            {pageList.slice(0, 9).map((item, index) => (
              <div key={item.id}>
                <dt>{translate(item.id)}</dt>
                <dd>
                  <kbd>{`Alt + ${index + 1}`}</kbd>
                </dd>
              </div>
            ))}
          </dl>
        </CrmDialog>
      );
  }
}
