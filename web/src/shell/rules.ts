// The shell's pure decisions: what a stage move does, which follow-ups are
// due, when the backup reminder shows, and what a save opens next.
import { activityLink, localDate, type ActivityRow, type Account, type DealRow, type EditorRequest, type RecordLink } from '../records';

export type Dialog =
  | { type: 'record'; link: RecordLink }
  | { type: 'edit'; editor: EditorRequest }
  | { type: 'issue'; deal: number; previous?: number }
  | { type: 'quote'; id: number }
  | { type: 'shortcuts' };

export type StageMove =
  | { kind: 'none' }
  | { kind: 'edit'; editor: EditorRequest }
  | { kind: 'save'; input: Record<string, unknown> };

// Moving a deal: nothing to its own stage; "Lost" asks for the reason in the
// deal editor; any other stage saves the whole row with the new stage.
export function planStageMove(deal: DealRow, stage: string): StageMove {
  if (stage === deal.stage) return { kind: 'none' };
  if (stage === 'Lost') return { kind: 'edit', editor: { action: 'deal', id: deal.id, stage: 'Lost' } };
  return { kind: 'save', input: { ...deal, stage } };
}

// The user's open follow-ups due today or earlier, earliest first (stable).
export function dueFollowUps(activities: ActivityRow[], owner: string, today: string = localDate()): ActivityRow[] {
  return activities
    .filter((activity) => activity.owner === owner && !activity.completed && !!activity.due && activity.due <= today)
    .map((activity, index) => ({ activity, index }))
    .sort((a, b) => (a.activity.due! < b.activity.due! ? -1 : a.activity.due! > b.activity.due! ? 1 : a.index - b.index))
    .map(({ activity }) => activity);
}

export const backupMaxAge = 604800;

// The reminder's text for an administrator on My Day, or null.
export function backupReminder(account: Account, lastBackup: number | null, nowSeconds: number): string | null {
  if (account.role !== 'administrator') return null;
  if (lastBackup === null) return 'No verified local backup yet.';
  if (nowSeconds - lastBackup > backupMaxAge) return 'Your local backup is over a week old.';
  return null;
}

// What opens after a successful save.
export function dialogAfterSave(action: string, id: number, open: Dialog | null): Dialog | null {
  switch (action) {
    case 'quote':
    case 'accept':
      return { type: 'quote', id };
    case 'convert':
    case 'deal':
      return { type: 'record', link: { entity: 'deal', id } };
    case 'company':
    case 'contact':
    case 'lead':
      return { type: 'record', link: { entity: action, id } };
    default:
      return open?.type === 'edit' && open.editor.link ? { type: 'record', link: open.editor.link } : null;
  }
}

export function editTitle(editor: EditorRequest): string {
  if (editor.action === 'convert') return 'Qualify lead';
  if (editor.action === 'complete') return 'Record outcome';
  if (editor.action === 'reschedule') return 'Reschedule follow-up';
  return `${editor.id !== undefined ? 'Edit' : 'New'} ${editor.action}`;
}

export function followUpLink(activity: ActivityRow): RecordLink | null {
  try {
    return activityLink(activity);
  } catch {
    return null;
  }
}
