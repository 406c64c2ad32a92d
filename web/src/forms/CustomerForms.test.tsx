import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { emptySnapshot, type Snapshot } from '../records';
import { CompanyForm } from './CompanyForm';
import { ContactForm } from './ContactForm';

const data: Snapshot = {
  ...emptySnapshot,
  companies: [{ id: 1, name: 'Acme', email: '', phone: '' }],
  contacts: [{ id: 10, name: 'Nina', email: 'nina@acme.test', phone: '', company: 1 }],
};
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('company and contact forms', () => {
  it('a duplicate company blocks the save and opens the saved one', () => {
    const save = vi.fn();
    const open = vi.fn();
    render(<CompanyForm data={data} owner="Ann" save={save} open={open} />);
    type('Company name', 'ACME');
    expect(screen.getByRole('alert').textContent).toContain('Acme already exists');
    fireEvent.submit(screen.getByRole('button', { name: 'Add company' }));
    expect(save).not.toHaveBeenCalled();
    expect(screen.getByText('This company already exists.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open company →' }));
    expect(open).toHaveBeenCalledWith({ entity: 'company', id: 1 });
  });

  it('a contact in "Existing company" mode needs a picked company, then saves with it', async () => {
    const save = vi.fn(() => Promise.resolve(12));
    render(<ContactForm data={data} owner="Ann" save={save} open={vi.fn()} />);
    type('Contact name', 'Omar');
    fireEvent.click(screen.getByLabelText('Existing company'));
    fireEvent.submit(screen.getByRole('button', { name: 'Add contact' }));
    expect(save).not.toHaveBeenCalled();
    expect(screen.getByText('Choose a company from the list.')).toBeTruthy();
    fireEvent.click(screen.getByRole('option', { name: /Acme/ }));
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Add contact' }));
    });
    expect(save).toHaveBeenCalledWith('contact', expect.objectContaining({ name: 'Omar', company: 1, company_name: '' }));
  });

  it('a contact with a saved email shows who it may be and sends nothing', () => {
    const save = vi.fn();
    render(<ContactForm data={data} owner="Ann" save={save} open={vi.fn()} />);
    type('Contact name', 'N');
    type('Email address', 'NINA@acme.test');
    expect(screen.getByRole('alert').textContent).toContain('Nina may already be this contact');
    fireEvent.submit(screen.getByRole('button', { name: 'Add contact' }));
    expect(save).not.toHaveBeenCalled();
    expect(screen.queryByText('This email or phone belongs to an existing contact.')).toBeNull();
  });
});
