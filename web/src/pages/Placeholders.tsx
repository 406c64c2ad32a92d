// Plain stand-ins for the pages and dialog contents that the shell shows;
// each takes the inputs the shell passes to the real one.
import type { ReactNode } from 'react';
import type { QuoteRow, Snapshot } from '../records';

function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section className="page-placeholder" data-placeholder={name}>
      <p>{name}: placeholder, not built yet.</p>
      {children}
    </section>
  );
}

export { SignInScreen } from './SignInScreen';

export { RecordListPage } from './RecordListPage';

export function SupportPage(_: { data: Snapshot; owner: string; [input: string]: unknown }) {
  return <Placeholder name="Support page" />;
}

export { ReportsPage } from './ReportsPage';

export { SettingsPage } from './SettingsPage';

export function CsvTransferCard(_: { data: Snapshot; owner: string; refresh: () => Promise<void> }) {
  return <Placeholder name="CSV import and export" />;
}

export { RecordDetails } from './RecordDetails';

export { RecordEditor } from '../forms/RecordEditor';

export function QuoteEditor(_: { [input: string]: unknown }) {
  return <Placeholder name="Quotation editor" />;
}

export function QuotePaper({ q }: { q: QuoteRow }) {
  return <Placeholder name={`Quotation ${q.id}`} />;
}

export { GuideCard } from './GuideCard';
