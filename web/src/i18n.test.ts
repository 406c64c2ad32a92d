import { describe, expect, it } from 'vitest';
import { translate } from './i18n';

describe('translate', () => {
  it.each([
    ['administrator', 'Administrator'],
    ['salesperson', 'Salesperson'],
    ['Saved to this device.', 'Saved to this device.'],
    ['Open the desktop app.', 'Open the desktop app.'],
    // Missing keys come back unchanged.
    ['Keyboard shortcuts', 'Keyboard shortcuts'],
    ['', ''],
    // User text: never a separator, a namespace, a placeholder or a prototype member.
    ['Acme: Sales. Q1', 'Acme: Sales. Q1'],
    ['common:Leads', 'common:Leads'],
    ['{{name}} and $t(Leads)', '{{name}} and $t(Leads)'],
    ['constructor', 'constructor'],
    ['__proto__', '__proto__'],
    ['toString', 'toString'],
    ['<b>bold</b>', '<b>bold</b>'],
  ])('%j', (key, text) => {
    expect(translate(key)).toBe(text);
  });
});
