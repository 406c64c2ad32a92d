import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { emptySnapshot, localDate, type Snapshot } from '../records';
import { dateInDays } from './activity';
import { ActivityForm } from './ActivityForm';
import { RecordEditor } from './RecordEditor';

const data: Snapshot = {
  ...emptySnapshot,
  companies: [{ id: 5, name: 'Zen', email: 'z@zen.test', phone: '' }],
  deals: [{ id: 9, name: 'Fleet', stage: 'Proposal' }],
};

describe('activity form', () => {
  it('opens on the linked record and plans a call', async () => {
    const save = vi.fn(() => Promise.resolve(1));
    render(<ActivityForm data={data} owner="Ann" link={{ entity: 'deal', id: 9 }} save={save} />);
    expect(screen.getByRole('button', { name: 'Deals' }).getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.activity-selected')!.textContent).toContain('Deal · #9');
    fireEvent.change(screen.getByLabelText('Subject'), { target: { value: ' Call Ann ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Save activity' }));
    });
    expect(save).toHaveBeenCalledWith('activity', { entity: 'deal', record: 9, kind: 'Call', name: 'Call Ann', due: dateInDays(7), owner: 'Ann', outcome: '' });
  });

  it('refuses a note dated before today and picks a company from the search', () => {
    const save = vi.fn();
    render(<ActivityForm data={data} owner="Ann" save={save} />);
    // Without a link it opens on the first kind that has records: companies before deals.
    expect(screen.getByRole('button', { name: 'Companies' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(screen.getByRole('group', { name: 'Activity type' })).getByRole('button', { name: /Note/ }));
    fireEvent.change(screen.getByLabelText('Date'), { target: { value: '2000-01-01' } });
    fireEvent.change(screen.getByLabelText('Subject'), { target: { value: 'Update' } });
    fireEvent.submit(screen.getByRole('button', { name: 'Save note' }));
    expect(save).not.toHaveBeenCalled();
    expect(screen.getByText('Choose today or a future date.')).toBeTruthy();
    expect(screen.getByText('Choose a related record.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Leads' }));
    expect(screen.getByText('No leads found. Create one first, then add its activity.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Companies' }));
    fireEvent.change(screen.getByLabelText('Search companies'), { target: { value: 'ZEN' } });
    fireEvent.click(screen.getByRole('option', { name: /Zen/ }));
    expect(document.querySelector('.activity-selected')!.textContent).toContain('Zen');
    expect(document.querySelector('.activity-selected small')!.textContent).toBe('Company · #5');
    expect((screen.getByLabelText('Date') as HTMLInputElement).min).toBe(localDate());
  });
});

describe('record editor', () => {
  it('shows a refused deal save as text and keeps the dialog', async () => {
    const deal = { id: 9, name: 'Fleet', stage: 'Proposal', owner: 'Ann', value: 150000, currency: 'USD', probability: 40, expected: '', next_action: '', reason: '' };
    const save = vi.fn(() => Promise.reject('A lost deal needs a reason.'));
    render(<RecordEditor editor={{ action: 'deal', id: 9, stage: 'Lost' }} data={{ ...data, deals: [deal] }} owner="Ann" save={save} open={vi.fn()} />);
    expect((document.querySelector('select[name="stage"]') as HTMLSelectElement).value).toBe('Lost');
    expect((document.querySelector('input[name="value"]') as HTMLInputElement).value).toBe('1500');
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Save deal' }));
    });
    expect(save).toHaveBeenCalledWith('deal', expect.objectContaining({ id: 9, stage: 'Lost', value: 150000, probability: 40, reason: '' }));
    expect(screen.getByText('A lost deal needs a reason.')).toBeTruthy();
  });

  it('renders nothing for an unknown action', () => {
    const { container } = render(<RecordEditor editor={{ action: 'constructor' }} data={data} owner="Ann" save={vi.fn()} open={vi.fn()} />);
    expect(container.innerHTML).toBe('');
  });
});
