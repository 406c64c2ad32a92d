import { afterEach, describe, expect, it, vi } from 'vitest';
import { crmApi } from './api';
import { findChannel, invoke, setChannel, unwrap } from './bridge';

afterEach(() => setChannel(undefined));

describe('bridge', () => {
  it.each([
    [{ ok: 42 }, 42],
    [{ ok: null }, null],
    [{ ok: { account: null } }, { account: null }],
  ])('unwraps %j', (envelope, value) => {
    expect(unwrap(envelope)).toEqual(value);
  });

  it.each([
    [{ err: 'Sign in to your CRM workspace.' }, 'Sign in to your CRM workspace.'],
    [{ err: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>'],
    [null, 'The desktop host sent an unreadable reply.'],
    ['text', 'The desktop host sent an unreadable reply.'],
  ])('rejects %j with the text unchanged', (envelope, text) => {
    expect(() => unwrap(envelope)).toThrow();
    try {
      unwrap(envelope);
    } catch (error) {
      expect(error).toBe(text);
    }
  });

  it('prefers the web view handler and falls back to an installed bridge', () => {
    const postMessage = vi.fn(() => Promise.resolve({ ok: 1 }));
    const installed = { post: vi.fn() };
    const fake = { webkit: { messageHandlers: { velmar: { postMessage } } }, velmarBridge: installed } as unknown as Window;
    findChannel(fake)!.post({ cmd: 'session', args: {} });
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'session', args: {} });
    expect(findChannel({ velmarBridge: installed } as unknown as Window)).toBe(installed);
    expect(findChannel({} as Window)).toBeNull();
  });

  it('rejects every call outside the desktop host without sending', async () => {
    setChannel(null);
    await expect(invoke('session')).rejects.toBe('Open the desktop app.');
  });

  it('sends each command with its argument keys', async () => {
    const post = vi.fn((_message: unknown) => Promise.resolve({ ok: null }));
    setChannel({ post });
    await crmApi.login('a@x.test', 'pw', 'Ann', true, { phone: '123' });
    await crmApi.change('lead', { name: 'Fleet' });
    await crmApi.backup(false);
    await crmApi.data();
    expect(post.mock.calls.map(([message]) => message)).toEqual([
      {
        cmd: 'login',
        args: { email: 'a@x.test', password: 'pw', name: 'Ann', signup: true, companyName: '', phone: '123', country: '', address: '' },
      },
      { cmd: 'change', args: { action: 'lead', input: { name: 'Fleet' } } },
      { cmd: 'backup_file', args: { restore: false } },
      { cmd: 'snapshot', args: {} },
    ]);
  });
});
