// The interface's texts. English only: each key is the English text itself
// and maps to itself, except the two roles as the native side sends them.
// Keys are whole texts; punctuation inside them is never a separator.

const texts = [
  'Active', 'Activities', 'Activity history', 'Activity type', 'Add activity', 'Add line',
  'After your first online sign-in, this profile can reopen the workspace offline.', 'All owners', 'Appearance',
  'Board', 'CRM & SALES', 'Call', 'Check for updates', 'Close', 'Companies', 'Company', 'Company for new contact',
  'Company name', 'Complete', 'Complete activity', 'Connected services', 'Contact', 'Contacted', 'Contacts',
  'Convert to deal', 'Converted', 'Create account', 'Create revision', 'Currency', 'Dark', 'Deal name', 'Deal value',
  'Deals needing a next action', 'Discount %', 'Discovery', 'Disqualified', 'Download and install version',
  'Due date', 'Edit deal', 'Edit details', 'Email address', 'Expected close date', 'From', 'From lead to close',
  'How these figures are calculated', 'Individual', 'Issued', 'Issued quotation',
  'Keep every conversation, quotation and next step in one workspace.', 'Lead conversion rate', 'Lead source',
  'Lead status', 'Leads', 'Light', 'Line', 'Linked deals', 'Linked record', 'Local backup and restore',
  'Loss reason (required when lost)', 'Lost', 'Meeting', 'Move deal', 'My Day', 'Name', 'Needs next action',
  'Negotiation', 'Network', 'Network available', 'New', 'New activity', 'New company', 'New contact', 'New lead',
  'Next action', 'Next activity subject', 'Next activity type', 'Next follow-up date', 'Note', 'Note details',
  'Notes', 'Nothing scheduled here.', 'Offline', 'Offline sales after setup', 'Open',
  'Open follow-ups due before today.', 'Open the desktop app.', 'Outcome', 'Overdue', 'Overdue activities',
  'Overdue follow-ups', 'Owner', 'Password', 'Phone', 'Pipeline', 'Prepare quotation', 'Prepared for',
  'Print or save PDF', 'Probability (%)', 'Proposal', 'Qualified', 'Qualify and create deal', 'Quantity',
  'Quotation', 'Quotations', 'Record details', 'Record outcome', 'Remove line',
  'Replace this workspace with a validated backup?', 'Reports', 'Restore backup', 'Role', 'SALES PIPELINE',
  'SALES WORKSPACE', 'Sales by currency',
  'Save a verified workspace backup to another drive. Restoring replaces business records and keeps a recovery copy. Account settings stay on this device.',
  'Save activity', 'Save backup', 'Save changes', 'Save deal', 'Saved to this device.', 'Schedule a follow-up call',
  'Scheduled', 'Search', 'Search records', 'Settings', 'Software updates', 'Sign in',
  'Sign in to Velmar CRM to open your workspace.', 'Sign out', 'Stage', 'Stage saved.', 'Status', 'Subject',
  'System', 'Table', 'Tags', 'Task', 'Tax %', 'Through', 'Total', 'Unit price', 'Valid through', 'Won',
  'Workspace navigation', 'Your name', 'Your sales pipeline,', 'administrator', 'in focus.', 'leads converted',
  'salesperson', 'Sales workspace', 'Personal sales overview', 'No overdue follow-ups.',
  'No activities scheduled for today.', 'No open deals assigned to you.', 'Every open deal has a next action.',
  'My pipeline by stage', 'Open deals',
];

const overrides: Record<string, string> = { administrator: 'Administrator', salesperson: 'Salesperson' };

// A map, not an object: a key such as "constructor" or "__proto__" must be
// looked up like any other text, never reach a prototype.
export const englishTexts: ReadonlyMap<string, string> = new Map(texts.map((key) => [key, overrides[key] ?? key]));

// The text of `key`, or the key itself when the table lacks it. The value is
// returned as it stands: nothing in it is interpreted or interpolated.
export function translate(key: string): string {
  return englishTexts.get(key) ?? key;
}
