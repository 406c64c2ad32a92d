// Quotation lines as the editor holds them (texts as typed) and the integer
// arithmetic of an issued quotation. Amounts are BigInt: a price times a
// quantity passes 2^53 long before the native side refuses the total.

export interface QuoteLineText {
  description: string;
  quantity: string;
  price: string;
  discount: string;
  tax: string;
}

// A line as the native side takes it: quantity in thousandths, price in
// minor units, discount and tax in basis points.
export interface QuoteLineUnits {
  description: string;
  quantity: number;
  price: number;
  discount: number;
  tax: number;
}

// A line as the native side stores it.
export interface StoredQuoteLine extends QuoteLineUnits {
  total: number;
}

export function newQuoteLine(): QuoteLineText {
  return { description: '', quantity: '1', price: '0.00', discount: '0', tax: '0' };
}

// a ÷ b rounded to the nearest integer, halves up (towards +∞); b > 0.
export function roundDiv(a: bigint, b: bigint): bigint {
  const n = 2n * a + b;
  const d = 2n * b;
  const q = n / d;
  return n % d !== 0n && n < 0n ? q - 1n : q;
}

const decimalPattern = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

// The decimal number `text` times 10^scale, rounded halves up, computed on
// the digits themselves (0.29 × 100 is 29, where binary floating point gives
// 28.999…). An empty or unreadable text counts as 0.
export function scaledUnits(text: string, scale: number): bigint {
  const match = decimalPattern.exec(text.trim());
  if (!match || (match[2] === '' && !match[3])) return 0n;
  const [, sign, whole, fraction = '', exponent = '0'] = match;
  const shift = scale + Number(exponent);
  const digits = BigInt(whole + fraction || '0');
  const places = fraction.length - shift;
  let value: bigint;
  if (places <= 0) value = digits * 10n ** BigInt(-places);
  else value = roundDiv(sign === '-' ? -digits : digits, 10n ** BigInt(places));
  if (places <= 0 && sign === '-') value = -value;
  return value;
}

export function toQuoteLineUnits(line: QuoteLineText): QuoteLineUnits {
  return {
    description: line.description,
    quantity: Number(scaledUnits(line.quantity, 3)),
    price: Number(scaledUnits(line.price, 2)),
    discount: Number(scaledUnits(line.discount, 2)),
    tax: Number(scaledUnits(line.tax, 2)),
  };
}

// A stored integer divided by 10^scale, as a plain decimal in its shortest
// form: 1500 thousandths are "1.5", 250 minor units "2.5".
export function unitsToText(value: number | bigint, scale: number): string {
  const units = BigInt(value);
  const negative = units < 0n;
  const digits = (negative ? -units : units).toString().padStart(scale + 1, '0');
  const whole = digits.slice(0, digits.length - scale);
  const fraction = digits.slice(digits.length - scale).replace(/0+$/, '');
  return (negative ? '-' : '') + whole + (fraction ? `.${fraction}` : '');
}

export function fromStoredLine(line: StoredQuoteLine): QuoteLineText {
  return {
    description: line.description,
    quantity: unitsToText(line.quantity, 3),
    price: unitsToText(line.price, 2),
    discount: unitsToText(line.discount, 2),
    tax: unitsToText(line.tax, 2),
  };
}

// The line's amount: gross, less its discount, plus tax on the rest.
export function lineAmount(line: QuoteLineText): bigint {
  const quantity = scaledUnits(line.quantity, 3);
  const price = scaledUnits(line.price, 2);
  const gross = roundDiv(price * quantity, 1000n);
  const net = gross - roundDiv(gross * scaledUnits(line.discount, 2), 10000n);
  return net + roundDiv(net * scaledUnits(line.tax, 2), 10000n);
}

export function quoteTotal(lines: readonly QuoteLineText[]): bigint {
  return lines.reduce((sum, line) => sum + lineAmount(line), 0n);
}

// Amounts and numbers are written as everywhere else in the interface.
export { formatMoney, quoteNumber } from '../records';

// Today's local date plus `days` calendar days, as YYYY-MM-DD.
export function addDays(today: Date, days: number): Date {
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() + days);
}
