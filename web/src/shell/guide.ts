// The guided tour's steps and its stored flag.
import type { PageId } from './pages';

export interface GuideStep {
  page: PageId;
  title: string;
  body: string;
}

export const guideSteps: readonly GuideStep[] = [
  { page: 'My Day', title: 'Start with My Day', body: 'See overdue, current, and upcoming follow-ups in one place.' },
  { page: 'Leads', title: 'Capture a lead', body: 'Add a potential customer and schedule the first follow-up.' },
  { page: 'Pipeline', title: 'Move deals forward', body: 'Convert a lead, then track its deal from discovery to an outcome.' },
  { page: 'Quotations', title: 'Prepare a quotation', body: 'Open a deal to issue a quotation and create revisions.' },
  { page: 'Reports', title: 'Review your results', body: 'Check sales activity and deal results for your workspace.' },
  { page: 'Settings', title: 'Manage your workspace', body: 'Find backups and this guide in Settings.' },
];

// The flag's key, which exists only while the installation and the
// workspace are both known.
export function guideKey(device: string | undefined, workspace: string | undefined): string | null {
  return device && workspace ? `velmar.crm.sales.guide.${device}.${workspace}` : null;
}

export function readFlag(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === 'done';
  } catch {
    return false;
  }
}

export function storeFlag(key: string | null): void {
  if (!key) return;
  try {
    window.localStorage.setItem(key, 'done');
  } catch {
    // Not stored: the tour shows again next time.
  }
}
