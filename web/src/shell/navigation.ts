// The pages of the workspace, their headings and subtitles, and the keys
// that select them.

export interface NavPage {
  name: string;
  icon: string;
  shown: string;
  heading: string;
}

export const navPages: NavPage[] = [
  { name: 'My Day', icon: 'grid', shown: 'Overview', heading: 'Sales overview' },
  { name: 'Leads', icon: 'users', shown: 'Leads', heading: 'Leads' },
  { name: 'Pipeline', icon: 'chart', shown: 'Pipeline', heading: 'Pipeline' },
  { name: 'Activities', icon: 'clock', shown: 'Activities', heading: 'Activities' },
  { name: 'Support', icon: 'help', shown: 'Support', heading: 'Support' },
  { name: 'Quotations', icon: 'receipt', shown: 'Quotations', heading: 'Quotations' },
  { name: 'Contacts', icon: 'users', shown: 'Contacts', heading: 'Contacts' },
  { name: 'Companies', icon: 'store', shown: 'Companies', heading: 'Companies' },
  { name: 'Reports', icon: 'grid', shown: 'Reports', heading: 'Reports' },
  { name: 'Settings', icon: 'settings', shown: 'Settings', heading: 'Settings & customization' },
];

export const pageSubtitles: Record<string, string> = {
  'My Day': 'Your follow-ups, pipeline, and next sales actions in one place.',
  Leads: 'Capture new opportunities and keep every conversation moving.',
  Pipeline: 'Follow each deal from discovery through its outcome.',
  Activities: 'Plan calls, meetings, tasks, and follow-ups.',
  Support: 'Track customer issues from first report through resolution.',
  Quotations: 'Review issued proposals and their latest revisions.',
  Contacts: 'Keep the people behind every opportunity close at hand.',
  Companies: 'Organize the businesses you work with.',
  Reports: 'Understand sales activity and results across your workspace.',
  Settings: 'Your workspace. Your preferences. Your way of working.',
};

// The kind that a page's "New ..." button creates, if any.
export const pageCreates: Record<string, string | undefined> = {
  'My Day': 'lead',
  Leads: 'lead',
  Activities: 'activity',
  Contacts: 'contact',
  Companies: 'company',
};

export function navPage(name: string): NavPage {
  return navPages.find((page) => page.name === name) ?? navPages[0];
}

export interface PageKey {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as HTMLElement;
  if (['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName)) return true;
  return element.isContentEditable || element.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

// The page that a key press selects, or null. Alt and a digit from 1 to 9
// (never with Ctrl or Meta, never while typing in a field or during a tour).
export function pageForKey(event: PageKey, tourRunning: boolean): string | null {
  if (!event.altKey || event.ctrlKey || event.metaKey || tourRunning || isEditable(event.target)) return null;
  if (!/^[0-9]$/.test(event.key)) return null;
  const position = Number(event.key) - 1;
  return position >= 0 && position < navPages.length ? navPages[position].name : null;
}
