import { describe, expect, it } from 'vitest';
import { formatMoney, fromStoredLine, lineAmount, quoteNumber, quoteTotal, roundDiv, scaledUnits, toQuoteLineUnits, unitsToText } from './quoteLines';

const line = (quantity: string, price: string, discount = '0', tax = '0') => ({ description: 'x', quantity, price, discount, tax });

describe('quote line arithmetic', () => {
  it.each([
    ['0.29', 2, 29n],
    ['19.99', 2, 1999n],
    ['2.5', 3, 2500n],
    ['0.0005', 3, 1n],
    ['0.0004', 3, 0n],
    ['1.005', 2, 101n],
    ['1.0005', 3, 1001n],
    ['9999999.99', 2, 999999999n],
    ['1e3', 3, 1000000n],
    ['1.5e-2', 2, 2n],
    ['', 2, 0n],
    ['.5', 2, 50n],
    ['5.', 2, 500n],
    ['-0.005', 2, 0n],
    ['-1.25', 2, -125n],
    ['abc', 2, 0n],
  ])('%j scaled by 10^%i is %s', (text, scale, units) => {
    expect(scaledUnits(text, scale)).toBe(units);
  });

  it.each([
    [5n, 2n, 3n],
    [-5n, 2n, -2n],
    [4n, 3n, 1n],
    [499n, 1000n, 0n],
    [500n, 1000n, 1n],
  ])('round(%s / %s) = %s', (a, b, q) => {
    expect(roundDiv(a, b)).toBe(q);
  });

  it('converts a line to the native units, the description untouched', () => {
    expect(toQuoteLineUnits({ description: ' Setup ', quantity: '2.5', price: '19.99', discount: '10', tax: '15' })).toEqual({
      description: ' Setup ',
      quantity: 2500,
      price: 1999,
      discount: 1000,
      tax: 1500,
    });
  });

  it.each([
    [line('2.5', '19.99', '10', '15'), 5173n],
    [line('1.5', '9.99', '12.5', '18'), 1548n],
    [line('0.5', '0.01'), 1n],
    [line('0.499', '0.01'), 0n],
    // Exact halves of the tax go up, as on the native side.
    [line('1', '0.01', '0', '50'), 2n],
    [line('1', '0.03', '0', '50'), 5n],
    [line('1', '0.10', '50', '30'), 7n],
    [line('', '5'), 0n],
    // The largest line: its price times quantity passes 2^53 before the division.
    [line('1000000', '9999999.99'), 999999999000000n],
    [line('999999.999', '9999999.99', '0', '100'), 1999999996000000n],
    [line('1000000', '9999999.99', '100'), 0n],
  ])('line %# amounts to %s minor units', (input, amount) => {
    expect(lineAmount(input)).toBe(amount);
  });

  it('sums the line amounts', () => {
    expect(quoteTotal([line('2.5', '19.99', '10', '15'), line('1', '0.29')])).toBe(5202n);
  });

  it.each([
    [1500, 3, '1.5'],
    [250, 2, '2.5'],
    [1000, 3, '1'],
    [1, 3, '0.001'],
    [0, 2, '0'],
    [999999999, 2, '9999999.99'],
  ])('%i over 10^%i reads %s', (value, scale, text) => {
    expect(unitsToText(value, scale)).toBe(text);
  });

  it('takes a stored line back as typed texts that convert to the same units', () => {
    const stored = { description: 'Kit', quantity: 1500, price: 250, discount: 1250, tax: 0, total: 375 };
    const typed = fromStoredLine(stored);
    expect(typed).toEqual({ description: 'Kit', quantity: '1.5', price: '2.5', discount: '12.5', tax: '0' });
    expect(toQuoteLineUnits(typed)).toEqual({ description: 'Kit', quantity: 1500, price: 250, discount: 1250, tax: 0 });
  });
});

describe('quotation texts', () => {
  it.each([
    [0, 'USD', 'USD 0.00'],
    [123456, 'LKR', 'LKR 1,234.56'],
    [100000000, 'LKR', 'LKR 1,000,000.00'],
    [5, 'EUR', 'EUR 0.05'],
    [999999999000000000n, 'USD', 'USD 9,999,999,990,000,000.00'],
  ])('formatMoney(%s, %s)', (minor, currency, text) => {
    expect(formatMoney(minor, currency)).toBe(text);
  });

  it.each([
    [42, 3, 'Q-00042 / R3'],
    [7, 2, 'Q-00007 / R2'],
    [123456, 1, 'Q-123456 / R1'],
  ])('quoteNumber %i/%i', (number, revision, text) => {
    expect(quoteNumber({ number, revision })).toBe(text);
  });
});
