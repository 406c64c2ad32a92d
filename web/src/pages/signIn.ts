// The sign-in screen's pure rules: the arguments of `login` read from the
// e-mail form, the notice shown, and which presses may move the window.
import type { SessionStatus } from '../records';

export interface LoginArguments {
  email: string;
  password: string;
  name: string;
  signup: boolean;
  companyName: string;
  phone: string;
  country: string;
  address: string;
}

// A missing or empty field is the empty text; values are sent as typed.
export function loginArguments(form: FormData, signup: boolean): LoginArguments {
  const field = (key: string) => {
    const value = form.get(key);
    return value === null ? '' : String(value);
  };
  return {
    email: field('email'),
    password: field('password'),
    name: field('name'),
    signup,
    companyName: field('companyName'),
    phone: field('phone'),
    country: field('country'),
    address: field('address'),
  };
}

export const noPortalNotice = 'CRM account service is not configured in this build.';

export function signInNotice(message: string, error: string, session: SessionStatus | null): string {
  if (message) return message;
  if (error) return error;
  if (session && !session.portal) return noPortalNotice;
  return '';
}

// The press that starts moving the undecorated window: primary button, no
// modifier, and not on a control or anything marked as no drag area.
export interface Press {
  button: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

const noDragSelector = 'button, input, select, textarea, a, label, [contenteditable="true"], [data-no-window-drag]';

export function startsWindowDrag(press: Press): boolean {
  if (press.button !== 0 || press.ctrlKey || press.shiftKey || press.altKey || press.metaKey) return false;
  const target = press.target;
  if (!(target instanceof Element)) return false;
  return target.closest(noDragSelector) === null;
}
