import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setChannel } from '../bridge';
import type { SessionStatus } from '../records';
import { SignInScreen } from './SignInScreen';

const session = (extra: Partial<SessionStatus> = {}): SessionStatus => ({ account: null, device: 'd', portal: true, google: true, ...extra });

function host(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  setChannel({
    post: async ({ cmd, args }) => {
      // The theme that the screen's switch passes on to the window is the switch's own test.
      if (cmd !== 'plugin:window|set_theme') calls.push({ cmd, args });
      try {
        return { ok: await answer(cmd, args) };
      } catch (error) {
        return { err: String(error) };
      }
    },
  });
  return calls;
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

afterEach(() => setChannel(undefined));

describe('SignInScreen', () => {
  it('signs up with every key, then awaits done', async () => {
    const calls = host(() => null);
    const done = vi.fn(async () => undefined);
    render(<SignInScreen session={session()} error="" done={done} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Create account' }));
    expect(screen.getByRole('heading', { name: 'Create your account' })).toBeTruthy();
    type('Your name', 'Ann');
    type('Company name', '<b>Acme</b>');
    type('Email address', 'ann@acme.example');
    type('Password', 'secret-12');
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: /Create CRM account/ }).closest('form')!);
    });
    expect(calls).toStrictEqual([
      {
        cmd: 'login',
        args: {
          email: 'ann@acme.example',
          password: 'secret-12',
          name: 'Ann',
          signup: true,
          companyName: '<b>Acme</b>',
          phone: '',
          country: '',
          address: '',
        },
      },
    ]);
    expect(done).toHaveBeenCalledOnce();
  });

  it('shows a failed sign-in as text, keeps the typed values, and enables the form again', async () => {
    host(() => {
      throw '<i>Invalid</i> e-mail or password.';
    });
    const done = vi.fn(async () => undefined);
    render(<SignInScreen session={session()} error="Shell notice" done={done} />);
    expect(screen.getByRole('status').textContent).toBe('Shell notice');
    type('Email address', 'ann@acme.example');
    type('Password', 'x');
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: /Sign in to workspace/ }).closest('form')!);
    });
    expect(screen.getByRole('status').textContent).toBe('<i>Invalid</i> e-mail or password.');
    expect(done).not.toHaveBeenCalled();
    expect((screen.getByLabelText('Email address') as HTMLInputElement).value).toBe('ann@acme.example');
    expect((screen.getByRole('button', { name: /Sign in to workspace/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('discards typed values when the mode changes and sets the password rules per mode', () => {
    host(() => null);
    render(<SignInScreen session={session()} error="" done={async () => undefined} />);
    expect(screen.getByLabelText('Password').getAttribute('minlength')).toBe('1');
    expect(screen.getByLabelText('Password').getAttribute('autocomplete')).toBe('current-password');
    fireEvent.click(screen.getByRole('button', { name: 'Create account' }));
    expect(screen.getByLabelText('Password').getAttribute('minlength')).toBe('8');
    expect(screen.getByLabelText('Password').getAttribute('autocomplete')).toBe('new-password');
    type('Your name', 'Ann');
    fireEvent.click(screen.getByRole('tab', { name: 'Sign in' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Create account' }));
    expect((screen.getByLabelText('Your name') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['before the first reply', null, true, true, ''],
    ['without a service', session({ portal: false }), true, true, 'CRM account service is not configured in this build.'],
    ['without Google', session({ google: false }), true, false, ''],
    ['with both', session(), false, false, ''],
  ])('%s', (_, status, googleOff, submitOff, notice) => {
    render(<SignInScreen session={status} error="" done={async () => undefined} />);
    const google = screen.getByRole('button', { name: /Sign in with Google/ }) as HTMLButtonElement;
    expect(google.disabled).toBe(googleOff);
    expect((screen.getByRole('button', { name: /Sign in to workspace/ }) as HTMLButtonElement).disabled).toBe(submitOff);
    expect(screen.queryByRole('status')?.textContent ?? '').toBe(notice);
    const configured = status?.google === true;
    expect(google.textContent!.includes('Not connected')).toBe(!configured);
    expect(document.getElementById(google.getAttribute('aria-describedby')!)!.textContent).toBe(
      configured ? 'Opens Google in your browser and returns to this app.' : 'Google sign-in is not configured for this desktop build.',
    );
  });

  it('signs in with Google, blocking both ways while it runs', async () => {
    let finish: (value: unknown) => void = () => undefined;
    const calls = host(() => new Promise((resolve) => (finish = resolve)));
    const done = vi.fn(async () => undefined);
    render(<SignInScreen session={session()} error="" done={done} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Sign in with Google/ }));
    });
    expect(calls.map((call) => call.cmd)).toStrictEqual(['google_login']);
    expect(screen.getByRole('button', { name: /Connecting…/ })).toHaveProperty('disabled', true);
    expect(screen.getByRole('tab', { name: 'Create account' })).toHaveProperty('disabled', true);
    await act(async () => finish(null));
    expect(done).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: /Sign in to workspace/ })).toHaveProperty('disabled', false);
  });
});
