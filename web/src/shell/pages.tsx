// The pages of the workspace, one record each: the sidebar item, the heading,
// what the "New" button creates and how the page is drawn. Their order is
// the sidebar's and that of the Alt+digit keys; a page name that is not
// among them does not compile.
import type { ReactNode } from 'react';
import { MyDayPage } from '../pages/MyDayPage';
import { RecordListPage } from '../pages/RecordListPage';
import { ReportsPage } from '../pages/ReportsPage';
import { SettingsPage } from '../pages/SettingsPage';
import { SupportPage } from '../pages/SupportPage';
import type { Account, DealRow, EditorRequest, QuoteRow, RecordLink, SessionStatus, Snapshot } from '../records';

// What the shell hands a page when it draws it.
export interface PageContext {
  session: SessionStatus;
  account: Account;
  data: Snapshot;
  online: boolean;
  refresh: () => Promise<void>;
  open: (link: RecordLink) => void;
  edit: (editor: EditorRequest) => void;
  quote: (row: QuoteRow) => void;
  move: (deal: DealRow, stage: string) => void;
  initialTicket: number | null;
  clearInitialTicket: () => void;
  replayGuide: () => void;
}

export interface PageRecord {
  id: string;
  icon: string;
  // The name in the sidebar and the breadcrumb.
  shown: string;
  heading: string;
  subtitle: string;
  eyebrow: string;
  // The sidebar group the page is listed under.
  group: 'workspace' | 'organization';
  // The kind that the page's "New ..." button creates, if any.
  creates?: 'lead' | 'activity' | 'contact' | 'company';
  // Another page that the heading offers a button for.
  related?: string;
  view: (context: PageContext) => ReactNode;
}

const salesEyebrow = 'VELMAR / SALES WORKSPACE';

export const pageRecords = [
  {
    id: 'My Day',
    icon: 'grid',
    shown: 'Overview',
    heading: 'Sales overview',
    subtitle: 'Your follow-ups, pipeline, and next sales actions in one place.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    creates: 'lead',
    related: 'Activities',
    view: (c) => <MyDayPage data={c.data} owner={c.account.name} open={c.open} edit={c.edit} />,
  },
  {
    id: 'Leads',
    icon: 'users',
    shown: 'Leads',
    heading: 'Leads',
    subtitle: 'Capture new opportunities and keep every conversation moving.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    creates: 'lead',
    view: (c) => <RecordListPage page="Leads" {...listProps(c)} />,
  },
  {
    id: 'Pipeline',
    icon: 'chart',
    shown: 'Pipeline',
    heading: 'Pipeline',
    subtitle: 'Follow each deal from discovery through its outcome.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    view: (c) => <RecordListPage page="Pipeline" {...listProps(c)} />,
  },
  {
    id: 'Activities',
    icon: 'clock',
    shown: 'Activities',
    heading: 'Activities',
    subtitle: 'Plan calls, meetings, tasks, and follow-ups.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    creates: 'activity',
    view: (c) => <RecordListPage page="Activities" {...listProps(c)} />,
  },
  {
    id: 'Support',
    icon: 'help',
    shown: 'Support',
    heading: 'Support',
    subtitle: 'Track customer issues from first report through resolution.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    view: (c) => (
      <SupportPage
        data={c.data}
        owner={c.account.name}
        refresh={c.refresh}
        initialTicket={c.initialTicket}
        clearInitialTicket={c.clearInitialTicket}
      />
    ),
  },
  {
    id: 'Quotations',
    icon: 'receipt',
    shown: 'Quotations',
    heading: 'Quotations',
    subtitle: 'Review issued proposals and their latest revisions.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    view: (c) => <RecordListPage page="Quotations" {...listProps(c)} />,
  },
  {
    id: 'Contacts',
    icon: 'users',
    shown: 'Contacts',
    heading: 'Contacts',
    subtitle: 'Keep the people behind every opportunity close at hand.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    creates: 'contact',
    view: (c) => <RecordListPage page="Contacts" {...listProps(c)} />,
  },
  {
    id: 'Companies',
    icon: 'store',
    shown: 'Companies',
    heading: 'Companies',
    subtitle: 'Organize the businesses you work with.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    creates: 'company',
    view: (c) => <RecordListPage page="Companies" {...listProps(c)} />,
  },
  {
    id: 'Reports',
    icon: 'grid',
    shown: 'Reports',
    heading: 'Reports',
    subtitle: 'Understand sales activity and results across your workspace.',
    eyebrow: salesEyebrow,
    group: 'workspace',
    view: (c) => <ReportsPage data={c.data} account={c.account} online={c.online} />,
  },
  {
    id: 'Settings',
    icon: 'settings',
    shown: 'Settings',
    heading: 'Settings & customization',
    subtitle: 'Your workspace. Your preferences. Your way of working.',
    eyebrow: 'MAKE THIS SPACE YOURS',
    group: 'organization',
    view: (c) => <SettingsPage session={c.session} data={c.data} online={c.online} refresh={c.refresh} replayGuide={c.replayGuide} />,
  },
] as const satisfies readonly PageRecord[];

export type PageId = (typeof pageRecords)[number]['id'];

export type Page = PageRecord & { id: PageId; related?: PageId };

// Typed as pages, which also holds each related page to be one of them.
export const pageList: readonly Page[] = pageRecords;

export const firstPage: PageId = 'My Day';

export function pageRecord(id: PageId): Page {
  return pageList.find((page) => page.id === id) ?? pageList[0];
}

function listProps(c: PageContext) {
  return { account: c.account, data: c.data, open: c.open, edit: c.edit, quote: c.quote, move: c.move };
}
