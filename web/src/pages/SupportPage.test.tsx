import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setChannel } from '../bridge';
import { emptySnapshot, type Snapshot } from '../records';
import { SupportPage } from './SupportPage';

type Change = { action: string; input: Record<string, unknown> };

// A host whose `change` answers from `answer`; a thrown text is its error.
function host(answer: (change: Change) => unknown) {
  const changes: Change[] = [];
  setChannel({
    post: async ({ cmd, args }) => {
      if (cmd !== 'change') return { err: `Command ${cmd} not found` };
      changes.push(args as unknown as Change);
      try {
        return { ok: answer(args as unknown as Change) };
      } catch (error) {
        return { err: String(error) };
      }
    },
  });
  return changes;
}

const snapshot = (extra: Partial<Snapshot>): Snapshot => ({ ...emptySnapshot, ...extra }) as Snapshot;

const companies = [{ id: 1, name: 'Harbour Logistics', email: '', phone: '' }];
const contacts = [{ id: 5, name: 'Nimal Perera', email: 'nimal@x.test', phone: '0771', company: null }];

function mount(data: Snapshot, refresh = vi.fn(async () => undefined)) {
  const view = render(
    <SupportPage data={data} owner="Ann" refresh={refresh} initialTicket={null} clearInitialTicket={() => undefined} />,
  );
  return { ...view, refresh };
}

async function submit(button: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: button }));
  });
}

afterEach(() => setChannel(undefined));

describe('SupportPage', () => {
  it('checks the new-ticket form itself and sends the contact, not the company chosen before it', async () => {
    const changes = host(() => 9);
    const { refresh } = mount(snapshot({ companies, contacts }));
    expect(screen.getByText('No support tickets yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create first ticket' }));
    const dialog = within(screen.getByRole('dialog'));

    fireEvent.change(dialog.getByLabelText('Issue subject'), { target: { value: '   ' } });
    await submit('Create ticket');
    expect(changes).toEqual([]);
    for (const message of ['Choose a contact or company.', 'Enter a subject.', 'Describe the issue.']) {
      expect(dialog.getByText(message)).toBeTruthy();
    }
    fireEvent.change(dialog.getByLabelText('Issue subject'), { target: { value: ' Late delivery ' } });
    expect(dialog.queryByText('Enter a subject.')).toBeNull();

    fireEvent.focus(dialog.getByLabelText('Search company'));
    fireEvent.click(within(dialog.getByRole('listbox', { name: 'Company matches' })).getByText('Harbour Logistics'));
    fireEvent.focus(dialog.getByLabelText('Search contact'));
    fireEvent.click(within(dialog.getByRole('listbox', { name: 'Contact matches' })).getByText('Nimal Perera'));
    expect(dialog.getByText('Individual customer')).toBeTruthy();
    fireEvent.change(dialog.getByLabelText('Issue details'), { target: { value: 'Two crates missing' } });
    fireEvent.change(dialog.getByLabelText('Priority'), { target: { value: 'Urgent' } });
    await submit('Create ticket');

    expect(changes).toEqual([
      {
        action: 'ticket',
        input: { contact: 5, company: null, subject: 'Late delivery', description: 'Two crates missing', owner: 'Ann', priority: 'Urgent' },
      },
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('New support ticket')).toBeNull();
  });

  it('keeps the form and its values when the native side refuses; the text is shown unchanged', async () => {
    host(() => {
      throw '<b>Choose a valid ticket priority.</b>';
    });
    mount(snapshot({ companies }));
    fireEvent.click(screen.getByRole('button', { name: '+ New ticket' }));
    const dialog = within(screen.getByRole('dialog'));
    const search = dialog.getByLabelText('Search company');
    fireEvent.change(search, { target: { value: 'harb' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    fireEvent.change(dialog.getByLabelText('Issue subject'), { target: { value: 'A' } });
    fireEvent.change(dialog.getByLabelText('Issue details'), { target: { value: 'B' } });
    await submit('Create ticket');
    expect(dialog.getByRole('alert').textContent).toBe('<b>Choose a valid ticket priority.</b>');
    expect((dialog.getByLabelText('Issue subject') as HTMLInputElement).value).toBe('A');
    expect(dialog.getByText('Harbour Logistics')).toBeTruthy();
  });

  it('a ticket saved but not refreshed closes its form and shows the refresh failure on the page', async () => {
    const changes = host(() => 12);
    const view = mount(
      snapshot({ companies }),
      vi.fn(async () => {
        throw 'Workspace is unavailable.';
      }),
    );
    fireEvent.click(screen.getByRole('button', { name: '+ New ticket' }));
    const dialog = within(screen.getByRole('dialog'));
    const search = dialog.getByLabelText('Search company');
    fireEvent.change(search, { target: { value: 'harb' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    fireEvent.change(dialog.getByLabelText('Issue subject'), { target: { value: 'A' } });
    fireEvent.change(dialog.getByLabelText('Issue details'), { target: { value: 'B' } });
    await submit('Create ticket');
    expect(changes).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Workspace is unavailable.');

    // A later refresh brings the ticket: its dialog does not open by itself
    // with the earlier failure in it.
    const saved = { id: 12, contact: null, company: 1, subject: 'A', description: 'B', priority: 'Medium', status: 'Open', owner: 'Ann' };
    view.rerender(
      <SupportPage data={snapshot({ companies, tickets: [saved] })} owner="Ann" refresh={vi.fn(async () => undefined)} initialTicket={null} clearInitialTicket={() => undefined} />,
    );
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('A')).toBeTruthy();
  });

  it('resolving a ticket keeps its dialog open, offering only a reopen', async () => {
    const open = { id: 3, contact: null, company: 1, subject: 'Printer', description: 'Jams', priority: 'High', status: 'Open', owner: 'Ann' };
    const changes = host(() => 3);
    let data = snapshot({ companies, tickets: [open] });
    const view = mount(data);
    const refresh = vi.fn(async () => {
      data = snapshot({
        companies,
        tickets: [{ ...open, status: 'Resolved' }],
        ticket_updates: [{ id: 1, ticket: 3, message: 'Fixed', status: 'Resolved', happened: '2026-01-02T03:04:05.000Z' }],
      });
    });
    view.rerender(<SupportPage data={data} owner="Ann" refresh={refresh} initialTicket={null} clearInitialTicket={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: /Printer/ }));
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByRole('heading', { name: 'Add an update' })).toBeTruthy();
    fireEvent.change(dialog.getByLabelText('Update'), { target: { value: ' Fixed ' } });
    fireEvent.change(dialog.getByLabelText('Status'), { target: { value: 'Resolved' } });
    await submit('Save update');
    view.rerender(<SupportPage data={data} owner="Ann" refresh={refresh} initialTicket={null} clearInitialTicket={() => undefined} />);

    expect(changes).toEqual([{ action: 'ticket_update', input: { id: 3, message: 'Fixed', status: 'Resolved' } }]);
    const reopened = within(screen.getByRole('dialog'));
    expect(reopened.getByRole('heading', { name: 'Reopen ticket' })).toBeTruthy();
    const status = reopened.getByLabelText('Status') as HTMLSelectElement;
    expect([...status.options].map((option) => option.value)).toEqual(['Open']);
    expect(reopened.getByText('Fixed')).toBeTruthy();
    expect((reopened.getByLabelText('Update') as HTMLTextAreaElement).value).toBe('');
    // The list now hides it under "Active" while the counts still see it.
    expect(screen.getByText('No tickets match this view')).toBeTruthy();
  });

  it('opens a ticket asked for from elsewhere once, a resolved one for reopening', () => {
    host(() => 0);
    const resolved = { id: 8, contact: 5, company: null, subject: 'Refund', description: 'Paid twice', priority: 'Low', status: 'Resolved', owner: 'Bob' };
    const clear = vi.fn();
    render(<SupportPage data={snapshot({ contacts, tickets: [resolved] })} owner="Ann" refresh={async () => undefined} initialTicket={8} clearInitialTicket={clear} />);
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByRole('heading', { level: 2 }).textContent).toBe('Ticket #8');
    expect(dialog.getByText('Nimal Perera · Bob')).toBeTruthy();
    expect(dialog.getByRole('button', { name: 'Reopen ticket' })).toBeTruthy();
    expect((dialog.getByLabelText('Status') as HTMLSelectElement).value).toBe('Open');
    expect(clear).toHaveBeenCalledTimes(1);
  });
});
