// Plain stand-ins for the pages and dialog contents that the shell shows;
// each takes the inputs the shell passes to the real one.
import type { ReactNode } from 'react';
import { BrandMark } from '../components/Brand';
import { CrmNotice } from '../components/DataTable';
import { ThemeSwitch } from '../components/ThemeSwitch';
import { translate } from '../i18n';
import type { Account, EditorRequest, RecordLink, SessionStatus, Snapshot } from '../records';
import { guideSteps } from '../shell/guide';

function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section className="page-placeholder" data-placeholder={name}>
      <p>{name}: placeholder, not built yet.</p>
      {children}
    </section>
  );
}

export function SignInScreen({ error }: { session: SessionStatus | null; error: string; done: () => Promise<void> }) {
  return (
    <main className="crm-signin">
      <BrandMark signIn />
      <ThemeSwitch />
      <h1>{translate('Sign in')}</h1>
      <p>{translate('Sign in to Velmar CRM to open your workspace.')}</p>
      <CrmNotice message={error} />
      <Placeholder name="Sign-in form" />
    </main>
  );
}

export function RecordListPage({ page }: { page: string; account: Account; data: Snapshot; [input: string]: unknown }) {
  return <Placeholder name={`${page} page`} />;
}

export { SupportPage } from './SupportPage';

export function ReportsPage(_: { data: Snapshot; account: Account; online: boolean }) {
  return <Placeholder name="Reports page" />;
}

export function SettingsPage({ replayGuide }: { session: SessionStatus; data: Snapshot; replayGuide: () => void; [input: string]: unknown }) {
  return (
    <Placeholder name="Settings page">
      <ThemeSwitch />
      <button type="button" onClick={replayGuide}>
        Replay guide
      </button>
    </Placeholder>
  );
}

export function RecordDetails({ link }: { link: RecordLink; [input: string]: unknown }) {
  return <Placeholder name={`Record details (${link.entity} ${link.id})`} />;
}

export function RecordEditor({ editor }: { editor: EditorRequest; [input: string]: unknown }) {
  return <Placeholder name={`Record editor (${editor.action})`} />;
}

export { QuoteEditor } from './QuoteEditor';
export { QuotePaper } from './QuotePaper';

export function GuideCard({ step, back, next, skip }: { step: number; back: () => void; next: () => void; skip: () => void }) {
  const current = guideSteps[step];
  return (
    <aside className="guide-card" aria-label="Guide">
      <h2>{current.title}</h2>
      <p>{current.body}</p>
      <button type="button" onClick={back}>
        Back
      </button>
      <button type="button" onClick={next}>
        Next
      </button>
      <button type="button" onClick={skip}>
        Skip
      </button>
    </aside>
  );
}
