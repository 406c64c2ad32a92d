// Plain stand-ins for the pages and dialog contents that the shell shows;
// each takes the inputs the shell passes to the real one.
import type { ReactNode } from 'react';
import type { Account, QuoteRow, RecordLink, Snapshot } from '../records';

function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section className="page-placeholder" data-placeholder={name}>
      <p>{name}: placeholder, not built yet.</p>
      {children}
    </section>
  );
}

export { SignInScreen } from './SignInScreen';

export function RecordListPage({ page }: { page: string; account: Account; data: Snapshot; [input: string]: unknown }) {
  return <Placeholder name={`${page} page`} />;
}

export function SupportPage(_: { data: Snapshot; owner: string; [input: string]: unknown }) {
  return <Placeholder name="Support page" />;
}

export function ReportsPage(_: { data: Snapshot; account: Account; online: boolean }) {
  return <Placeholder name="Reports page" />;
}

export { SettingsPage } from './SettingsPage';

export function CsvTransferCard(_: { data: Snapshot; owner: string; refresh: () => Promise<void> }) {
  return <Placeholder name="CSV import and export" />;
}

export function RecordDetails({ link }: { link: RecordLink; [input: string]: unknown }) {
  return <Placeholder name={`Record details (${link.entity} ${link.id})`} />;
}

export { RecordEditor } from '../forms/RecordEditor';

export function QuoteEditor(_: { [input: string]: unknown }) {
  return <Placeholder name="Quotation editor" />;
}

export function QuotePaper({ q }: { q: QuoteRow }) {
  return <Placeholder name={`Quotation ${q.id}`} />;
}

export { GuideCard } from './GuideCard';
