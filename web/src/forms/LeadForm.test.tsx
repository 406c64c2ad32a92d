import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { emptySnapshot, type Snapshot } from '../records';
import { LeadForm } from './LeadForm';

const data: Snapshot = {
  ...emptySnapshot,
  companies: [{ id: 1, name: 'Acme', email: '', phone: '' }],
  contacts: [{ id: 10, name: 'Nina Perera', email: 'nina@acme.test', phone: '0771234567', company: 1 }],
};

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('lead form', () => {
  it('sends nothing while a message is set, then picks the suggested customer and saves once', async () => {
    let finish: (id: number) => void = () => undefined;
    const save = vi.fn(() => new Promise<number>((resolve) => (finish = resolve)));
    render(<LeadForm data={data} owner="Ann" save={save} />);
    type('Customer name', 'Nina Perera');
    type('Email address', 'NINA@acme.test');
    fireEvent.submit(screen.getByRole('button', { name: 'Add lead' }));
    expect(save).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('We found Nina Perera. Select this customer before saving.');

    fireEvent.click(screen.getByRole('button', { name: /Use existing customer: Nina Perera/ }));
    expect((screen.getByLabelText('Customer name') as HTMLInputElement).readOnly).toBe(true);
    expect((screen.getByLabelText('Company name') as HTMLInputElement).value).toBe('Acme');
    // A customer with a company locks the company picker.
    expect(screen.queryByLabelText('Search existing company')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Change' })).not.toBeNull();

    const button = screen.getByRole('button', { name: 'Add lead' });
    fireEvent.submit(button);
    fireEvent.submit(button);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith('lead', expect.objectContaining({ contact: 10, company: 1, email: 'nina@acme.test' }));
    expect(button.textContent).toBe('Saving…');
    await act(async () => finish(5));
  });

  it('shows a refused save as text and keeps the values', async () => {
    const save = vi.fn(() => Promise.reject('A lead for <b>this</b> customer exists.'));
    render(<LeadForm data={emptySnapshot} owner="Ann" save={save} />);
    type('Customer name', 'Zoe');
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Add lead' }));
    });
    expect(screen.getByRole('alert').textContent).toBe('A lead for <b>this</b> customer exists.');
    expect((screen.getByLabelText('Customer name') as HTMLInputElement).value).toBe('Zoe');
    expect(screen.getByRole('button', { name: 'Add lead' })).not.toHaveProperty('disabled', true);
  });

  it('the customer picker searches and fills the form', () => {
    render(<LeadForm data={data} owner="Ann" save={vi.fn()} />);
    const search = screen.getByLabelText('Search existing customer');
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByRole('listbox', { name: 'Existing customer matches' }).textContent).toBe(
      'No match. Enter the details below to create a new record.',
    );
    fireEvent.change(search, { target: { value: '0771' } });
    fireEvent.click(within(screen.getByRole('listbox', { name: 'Existing customer matches' })).getByRole('option'));
    expect((screen.getByLabelText('Email address') as HTMLInputElement).value).toBe('nina@acme.test');
    expect(screen.getByText('Customer: Use Nina Perera')).toBeTruthy();
  });
});
