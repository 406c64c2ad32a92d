import { describe, expect, it } from 'vitest';
import type { Account, ActivityRow, DealRow } from '../records';
import { backupReminder, dialogAfterSave, dueFollowUps, editTitle, planStageMove, type Dialog } from './rules';

const deal: DealRow = { id: 7, name: 'Fleet renewal', stage: 'Proposal', value: 120000, owner: 'Ann' };

describe('moving a deal between stages', () => {
  it.each([
    { stage: 'Proposal', plan: { kind: 'none' } },
    { stage: 'Lost', plan: { kind: 'edit', editor: { action: 'deal', id: 7, stage: 'Lost' } } },
    { stage: 'Won', plan: { kind: 'save', input: { ...deal, stage: 'Won' } } },
    { stage: 'Discovery', plan: { kind: 'save', input: { ...deal, stage: 'Discovery' } } },
  ])('to $stage', ({ stage, plan }) => {
    expect(planStageMove(deal, stage)).toEqual(plan);
  });

  it('saves the whole row without changing the snapshot row', () => {
    const plan = planStageMove(deal, 'Negotiation');
    expect(plan.kind === 'save' && plan.input.value).toBe(120000);
    expect(deal.stage).toBe('Proposal');
  });
});

function activity(id: number, fields: Partial<ActivityRow>): ActivityRow {
  return { id, name: `A${id}`, kind: 'Call', due: '2026-03-10', owner: 'Ann', completed: null, lead: 1, deal: null, company: null, contact: null, ...fields };
}

describe('due follow-ups', () => {
  it('lists my open follow-ups due up to today, earliest first, ties in snapshot order', () => {
    const rows = [
      activity(1, { due: '2026-03-10' }),
      activity(2, { due: '2026-03-11' }), // tomorrow
      activity(3, { due: '2026-03-02' }),
      activity(4, { owner: 'Bob' }),
      activity(5, { owner: 'ann' }), // owner compared exactly
      activity(6, { completed: '2026-03-09T10:00:00.000Z' }),
      activity(7, { due: null }),
      activity(8, { due: '2026-03-10' }),
      activity(9, { due: '' }),
    ];
    expect(dueFollowUps(rows, 'Ann', '2026-03-10').map((row) => row.id)).toEqual([3, 1, 8]);
  });
});

describe('backup reminder', () => {
  const now = 2_000_000_000;
  const admin: Account = { email: 'a@x.test', name: 'Ann', picture: null, role: 'administrator', workspace: 'w' };
  it.each([
    { role: 'administrator', last: null, text: 'No verified local backup yet.' },
    { role: 'administrator', last: now - 604801, text: 'Your local backup is over a week old.' },
    { role: 'administrator', last: now - 604800, text: null },
    { role: 'salesperson', last: null, text: null },
    { role: 'salesperson', last: now - 10_000_000, text: null },
  ])('$role, last backup $last', ({ role, last, text }) => {
    expect(backupReminder({ ...admin, role }, last, now)).toBe(text);
  });
});

describe('what a save opens next', () => {
  const editWithLink: Dialog = { type: 'edit', editor: { action: 'complete', id: 4, link: { entity: 'contact', id: 9 } } };
  const editWithoutLink: Dialog = { type: 'edit', editor: { action: 'activity' } };
  it.each([
    { action: 'quote', open: null, next: { type: 'quote', id: 5 } },
    { action: 'accept', open: null, next: { type: 'quote', id: 5 } },
    { action: 'convert', open: editWithLink, next: { type: 'record', link: { entity: 'deal', id: 5 } } },
    { action: 'deal', open: null, next: { type: 'record', link: { entity: 'deal', id: 5 } } },
    { action: 'lead', open: null, next: { type: 'record', link: { entity: 'lead', id: 5 } } },
    { action: 'company', open: null, next: { type: 'record', link: { entity: 'company', id: 5 } } },
    { action: 'contact', open: null, next: { type: 'record', link: { entity: 'contact', id: 5 } } },
    { action: 'complete', open: editWithLink, next: { type: 'record', link: { entity: 'contact', id: 9 } } },
    { action: 'activity', open: editWithoutLink, next: null },
    { action: 'ticket', open: null, next: null },
  ])('$action', ({ action, open, next }) => {
    expect(dialogAfterSave(action, 5, open as Dialog | null)).toEqual(next);
  });
});

describe('edit dialog titles', () => {
  it.each([
    [{ action: 'convert', id: 1 }, 'Qualify lead'],
    [{ action: 'complete', id: 1 }, 'Record outcome'],
    [{ action: 'reschedule', id: 1 }, 'Reschedule follow-up'],
    [{ action: 'lead' }, 'New lead'],
    [{ action: 'deal', id: 0 }, 'Edit deal'],
  ])('%o', (editor, title) => {
    expect(editTitle(editor)).toBe(title);
  });
});
