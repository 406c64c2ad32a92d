import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { localDate, type DealRow, type QuoteRow } from '../records';
import { QuoteEditor } from './QuoteEditor';
import { QuotePaper } from './QuotePaper';
import { addDays } from './quoteLines';

const deal = { id: 4, name: 'Tea estate fit-out', stage: 'Proposal', currency: 'LKR' } as DealRow;

const quote = (extra: Partial<QuoteRow>) =>
  ({
    id: 11,
    number: 7,
    revision: 2,
    deal: 4,
    issued: '2026-01-05',
    valid: '2000-01-01',
    accepted: null,
    customer: 'Nimal Perera',
    company_name: 'Harbour Logistics',
    address: 'nimal@x.test',
    currency: 'LKR',
    items: [{ description: 'Kit <b>', discount: 1250, price: 250, quantity: 1500, tax: 0, total: 328 }],
    subtotal: 375,
    discount: 47,
    tax: 0,
    total: 328,
    ...extra,
  }) as QuoteRow;

const field = (line: HTMLElement, label: string) => within(line).getByLabelText(label) as HTMLInputElement;

describe('QuoteEditor', () => {
  it('starts a new quotation empty, keeps the running total exact and sends the native units', async () => {
    const save = vi.fn(async (_input: Record<string, unknown>) => 12);
    render(<QuoteEditor deal={deal} save={save} />);
    expect((screen.getByLabelText('Valid through') as HTMLInputElement).value).toBe(localDate(addDays(new Date(), 30)));
    expect(screen.getByText('LKR 0.00')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove line' }).hasAttribute('disabled')).toBe(true);

    const first = screen.getByRole('group', { name: 'Line 1' });
    fireEvent.change(field(first, 'Description'), { target: { value: 'Setup' } });
    fireEvent.change(field(first, 'Quantity'), { target: { value: '2.5' } });
    fireEvent.change(field(first, 'Unit price'), { target: { value: '19.99' } });
    fireEvent.change(field(first, 'Discount %'), { target: { value: '10' } });
    fireEvent.change(field(first, 'Tax %'), { target: { value: '15' } });
    expect(screen.getByText('LKR 51.73')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Add line' }));
    const second = screen.getByRole('group', { name: 'Line 2' });
    fireEvent.change(field(second, 'Description'), { target: { value: 'Travel' } });
    fireEvent.change(field(second, 'Unit price'), { target: { value: '0.29' } });
    expect(screen.getByText('LKR 52.02')).toBeTruthy();

    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Issue quotation' }).closest('form')!);
    });
    expect(save).toHaveBeenCalledWith({
      deal: 4,
      valid: localDate(addDays(new Date(), 30)),
      items: [
        { description: 'Setup', quantity: 2500, price: 1999, discount: 1000, tax: 1500 },
        { description: 'Travel', quantity: 1000, price: 29, discount: 0, tax: 0 },
      ],
    });
    expect(Object.keys(save.mock.calls[0][0] as object)).not.toContain('previous');
  });

  it('revises from the stored lines and shows a native refusal, keeping what was typed', async () => {
    const save = vi.fn(async () => {
      throw 'Open the latest revision to revise this quote.';
    });
    const { rerender } = render(<QuoteEditor deal={deal} previous={quote({})} save={save} />);
    // An expired validity is replaced by today + 30 days.
    expect((screen.getByLabelText('Valid through') as HTMLInputElement).value).toBe(localDate(addDays(new Date(), 30)));
    const line = screen.getByRole('group', { name: 'Line 1' });
    expect([field(line, 'Quantity').value, field(line, 'Unit price').value, field(line, 'Discount %').value]).toEqual(['1.5', '2.5', '12.5']);
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Issue revision' }).closest('form')!);
    });
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ deal: 4, previous: 11, items: [{ description: 'Kit <b>', quantity: 1500, price: 250, discount: 1250, tax: 0 }] }));
    expect(screen.getByRole('status').textContent).toBe('Open the latest revision to revise this quote.');
    expect(field(screen.getByRole('group', { name: 'Line 1' }), 'Description').value).toBe('Kit <b>');

    rerender(<QuoteEditor key="still-valid" deal={deal} previous={quote({ valid: '2999-12-31' })} save={save} />);
    expect((screen.getByLabelText('Valid through') as HTMLInputElement).value).toBe('2999-12-31');
  });
});

describe('QuotePaper', () => {
  it('shows the stored figures and the number', () => {
    render(<QuotePaper q={quote({ subtotal: 900000000000000, total: 900000000000000 })} />);
    expect(screen.getByText('Q-00007 / R2')).toBeTruthy();
    const cells = screen.getAllByRole('cell').map((cell) => cell.textContent);
    expect(cells).toEqual(['Kit <b>', '1.5', 'LKR 2.50', '12.5', '0', 'LKR 3.28']);
    const totals = [...document.querySelectorAll('.paper-totals > div')].map((row) => row.textContent);
    expect(totals).toEqual(['SubtotalLKR 9,000,000,000,000.00', 'DiscountLKR 0.47', 'TaxLKR 0.00', 'TotalLKR 9,000,000,000,000.00']);
  });
});
