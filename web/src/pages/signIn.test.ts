import { describe, expect, it } from 'vitest';
import type { SessionStatus } from '../records';
import { loginArguments, noPortalNotice, signInNotice, startsWindowDrag } from './signIn';

const form = (entries: Record<string, string>) => {
  const data = new FormData();
  for (const [key, value] of Object.entries(entries)) data.append(key, value);
  return data;
};

describe('login arguments', () => {
  it('sends all eight keys in sign-in, the absent ones empty', () => {
    expect(loginArguments(form({ email: 'a@b.example', password: 'x' }), false)).toStrictEqual({
      email: 'a@b.example',
      password: 'x',
      name: '',
      signup: false,
      companyName: '',
      phone: '',
      country: '',
      address: '',
    });
  });

  it('keeps sign-up values untrimmed and empty fields empty', () => {
    const args = loginArguments(
      form({ name: ' Ann ', companyName: 'Acme <b>', phone: '', country: '', address: '', email: 'a@b.example', password: '12345678 ' }),
      true,
    );
    expect(args).toStrictEqual({
      email: 'a@b.example',
      password: '12345678 ',
      name: ' Ann ',
      signup: true,
      companyName: 'Acme <b>',
      phone: '',
      country: '',
      address: '',
    });
  });
});

describe('sign-in notice', () => {
  const session = (portal: boolean): SessionStatus => ({ account: null, device: 'd', portal, google: false });
  it.each([
    ['screen message first', 'Wrong password.', 'Shell', session(false), 'Wrong password.'],
    ['then the shell notice', '', 'Shell', session(false), 'Shell'],
    ['then a missing service', '', '', session(false), noPortalNotice],
    ['nothing with a service', '', '', session(true), ''],
    ['nothing before the first reply', '', '', null, ''],
  ])('%s', (_, message, error, status, expected) => {
    expect(signInNotice(message, error, status)).toBe(expected);
  });
});

describe('window drag', () => {
  document.body.innerHTML = `
    <main><h1 id="heading">Welcome</h1>
      <label id="label">Email <input id="field" /></label>
      <button id="button"><span id="inside">Go</span></button>
      <a id="link" href="#">x</a>
      <div id="editable" contenteditable="true">e</div>
      <div data-no-window-drag><p id="marked">m</p></div>
    </main>`;
  const press = (id: string, extra: Partial<Parameters<typeof startsWindowDrag>[0]> = {}) =>
    startsWindowDrag({
      button: 0,
      ctrlKey: false,
      shiftKey: false,
      altKey: false,
      metaKey: false,
      target: document.getElementById(id),
      ...extra,
    });

  it('starts on plain text with the primary button', () => {
    expect(press('heading')).toBe(true);
  });

  it.each(['label', 'field', 'inside', 'link', 'editable', 'marked'])('never on %s', (id) => {
    expect(press(id)).toBe(false);
  });

  it.each([{ button: 2 }, { button: 1 }, { ctrlKey: true }, { shiftKey: true }, { altKey: true }, { metaKey: true }])(
    'never with %o',
    (extra) => {
      expect(press('heading', extra)).toBe(false);
    },
  );
});
