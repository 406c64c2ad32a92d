import { afterEach, describe, expect, it, vi } from 'vitest';
import { crmApi } from './api';
import { findChannel, invoke, repeatedCall, setChannel, snapshotCall, unwrap } from './bridge';
import { chunkAnswer, chunkNames, type ChunkEntry } from './replyChunks.fixture';
import { pageReader } from './replyReader';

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

  it('reads the snapshot in the window at the app path with a POST that carries the header and names the chunks held', async () => {
    const postMessage = vi.fn(() => Promise.resolve('{"ok":1}'));
    const fetch = vi.fn((_path: string, _init: RequestInit) => Promise.resolve(new Response(new TextEncoder().encode('answer'))));
    const channel = findChannel({ webkit: { messageHandlers: { velmar: { postMessage } } }, fetch } as unknown as Window)!;
    expect(new TextDecoder().decode(await channel.readSnapshot!(null))).toBe('answer');
    expect(fetch).toHaveBeenLastCalledWith('/bridge/snapshot', { method: 'POST', headers: { 'Velmar-Bridge': '1' } });
    await channel.readSnapshot!(new Uint8Array(32).fill(7).buffer);
    expect(fetch).toHaveBeenLastCalledWith('/bridge/snapshot', {
      method: 'POST',
      headers: { 'Velmar-Bridge': '1', 'Velmar-Held-Chunks': 'BwcH'.repeat(10) + 'Bwc=' },
    });
    expect(postMessage).not.toHaveBeenCalled();
    fetch.mockResolvedValueOnce(new Response('Not allowed.', { status: 403 }));
    await expect(channel.readSnapshot!(null)).rejects.toThrow('snapshot: 403');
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

  it.each([
    ['{"ok":{"account":null}}', { ok: { account: null } }],
    ['{"err":"Sign in to your CRM workspace."}', 'Sign in to your CRM workspace.'],
    ['{"ok":', 'The desktop host sent an unreadable reply.'],
    ['"text"', 'The desktop host sent an unreadable reply.'],
  ])('reads the reply text %s', async (text, outcome) => {
    setChannel({ post: () => Promise.resolve(text) });
    if (typeof outcome === 'string') await expect(invoke('session')).rejects.toBe(outcome);
    else expect(await invoke('session')).toEqual(outcome.ok);
  });
});

describe('a repeated call', () => {
  // A channel that answers each call with the next of `replies`.
  const answering = (...replies: unknown[]) => {
    const post = vi.fn((_message: unknown) => Promise.resolve(replies.shift()));
    setChannel({ post });
    return post;
  };

  it('gives the same value for the same reply text and reads a changed one', async () => {
    const first = '{"ok":{"account":{"name":"Ann"}}}';
    const changed = '{"ok":{"account":{"name":"Ann Admin"}}}';
    const post = answering(first, first, changed, changed);
    const call = repeatedCall('session');
    const a = await call();
    expect(a).toEqual({ account: { name: 'Ann' } });
    expect(await call()).toBe(a);
    const b = await call();
    expect(b).toEqual({ account: { name: 'Ann Admin' } });
    expect(await call()).toBe(b);
    expect(post.mock.calls.map(([message]) => message)).toEqual(Array(4).fill({ cmd: 'session', args: {} }));
  });

  it('rejects every failing reply, repeated or not, and reads the next success afresh', async () => {
    const failure = '{"err":"Workspace is unavailable."}';
    answering('{"ok":1}', failure, failure, '{"ok":2}');
    const call = repeatedCall<number>('backup_status');
    expect(await call()).toBe(1);
    await expect(call()).rejects.toBe('Workspace is unavailable.');
    await expect(call()).rejects.toBe('Workspace is unavailable.');
    expect(await call()).toBe(2);
  });
});

describe('the snapshot call', () => {
  type Shape = { contacts?: { id: number; name: string }[]; leads: { id: number; name?: string }[] };
  const snapshot = (name: string): Shape => ({ contacts: [{ id: 1, name: 'Ann' }], leads: [{ id: 2, name }, { id: 1, name: 'Fleet' }] });
  const unreadable = 'The desktop host sent an unreadable reply.';

  it('through a channel of texts: an equal reply is the value held, a changed one keeps every unchanged record, and an error keeps the records to tell the next against', async () => {
    const texts = [snapshot('Harbour'), snapshot('Harbour'), snapshot('Harbour Foods'), null, snapshot('Harbour Fresh')].map((value) =>
      value ? JSON.stringify({ ok: value }) : '{"err":"Workspace is unavailable."}',
    );
    setChannel({ post: () => Promise.resolve(texts.shift()) });
    const share = vi.fn((_last: Shape, next: Shape) => next);
    const call = snapshotCall<Shape>(share, pageReader);
    const first = await call();
    expect(first).toEqual(snapshot('Harbour'));
    expect(await call()).toBe(first);
    const changed = await call();
    expect(changed).toEqual(snapshot('Harbour Foods'));
    expect(changed.leads[0]).not.toBe(first.leads[0]);
    expect(changed.leads[1]).toBe(first.leads[1]);
    expect(changed.contacts).toBe(first.contacts);
    await expect(call()).rejects.toBe('Workspace is unavailable.');
    const after = await call();
    expect(after).toEqual(snapshot('Harbour Fresh'));
    expect(after.leads[1]).toBe(first.leads[1]);
    expect(share).not.toHaveBeenCalled();
  });

  it('shares with the last value a reply that cannot be told by its records', async () => {
    const texts = ['{"ok":{"leads":[{"id":1,"name":"A"}]}}', '{"ok":{"leads":[{"id":1,"name":"B"}],"note":"x"}}'];
    setChannel({ post: () => Promise.resolve(texts.shift()) });
    const share = vi.fn((_last: Shape, next: Shape) => next);
    const call = snapshotCall<Shape>(share, pageReader);
    const first = await call();
    expect(await call()).toEqual({ leads: [{ id: 1, name: 'B' }], note: 'x' });
    expect(share).toHaveBeenCalledWith(first, { leads: [{ id: 1, name: 'B' }], note: 'x' });
  });

  // A window channel answering each read with the next of `answers` (chunk
  // entries, or a spoilt answer), recording the chunks each read named.
  const window = (...answers: (ChunkEntry[] | ArrayBuffer)[]) => {
    const readSnapshot = vi.fn((_held: ArrayBuffer | null) => {
      const next = answers.shift()!;
      return Promise.resolve(next instanceof ArrayBuffer ? next : chunkAnswer(...next));
    });
    setChannel({ post: vi.fn(), readSnapshot });
    return () => readSnapshot.mock.calls.map(([held]) => chunkNames(held));
  };

  it('in the window: names the chunks held, and puts the reply together from them and the chunks carried', async () => {
    const named = window(
      [['a', '{"ok":{"leads":[{"id":2,"name":"Harbour"},'], ['b', '{"id":1,"name":"Fleet"}]}}']],
      [['c', '{"ok":{"leads":[{"id":2,"name":"Harbour Foods"},'], ['b']],
      [['c'], ['b']],
    );
    const call = snapshotCall<Shape>((_last, next) => next, pageReader);
    const first = await call();
    const second = await call();
    expect(second).toEqual({ leads: [{ id: 2, name: 'Harbour Foods' }, { id: 1, name: 'Fleet' }] });
    expect(second.leads[1]).toBe(first.leads[1]);
    expect(await call()).toBe(second);
    expect(named()).toEqual([null, ['a', 'b'], ['c', 'b']]);
  });

  it('in the window: a failed snapshot leaves the chunks named, and the next carries only what changed', async () => {
    const named = window([['a', '{"ok":{"leads":['], ['b', '{"id":1}]}}']], [['e', '{"err":"Workspace is unavailable."}']], [['a'], ['c', '{"id":2},{"id":1}]}}']]);
    const call = snapshotCall<Shape>((_last, next) => next, pageReader);
    const first = await call();
    await expect(call()).rejects.toBe('Workspace is unavailable.');
    const next = await call();
    expect(next).toEqual({ leads: [{ id: 2 }, { id: 1 }] });
    expect(next.leads[1]).toBe(first.leads[0]);
    expect(named()).toEqual([null, ['a', 'b'], ['a', 'b']]);
  });

  it.each<[string, ChunkEntry[] | ArrayBuffer]>([
    ['a chunk not held', [['z'], ['b']]],
    ['an answer that cannot be read', new Uint8Array(5).buffer],
  ])('in the window: %s is refused, and the next read names no chunks', async (_name, answer) => {
    const named = window([['a', '{"ok":{"leads":'], ['b', '[{"id":1}]}}']], answer, [['c', '{"ok":{"leads":[]}}']]);
    const call = snapshotCall<Shape>((_last, next) => next, pageReader);
    expect(await call()).toEqual({ leads: [{ id: 1 }] });
    await expect(call()).rejects.toBe(unreadable);
    expect(await call()).toEqual({ leads: [] });
    expect(named()).toEqual([null, ['a', 'b'], null]);
  });

  it('in the window: a reader that stopped fails that call, and the next names no chunks for the reader that took over', async () => {
    const named = window([['a', '{"ok":{"n":[]}}']], [['a']], [['b', '{"ok":{"n":[{"id":2}]}}']]);
    let current = pageReader();
    let takes = 0;
    const reader = () => ({
      take: (...args: Parameters<typeof current.take>) => {
        if (++takes !== 2) return current.take(...args);
        current = pageReader();
        return Promise.reject(new Error('The reply reader stopped.'));
      },
    });
    const call = snapshotCall((_last, next) => next, reader);
    expect(await call()).toEqual({ n: [] });
    await expect(call()).rejects.toBe('The reply reader stopped.');
    expect(await call()).toEqual({ n: [{ id: 2 }] });
    expect(named()).toEqual([null, ['a'], null]);
  });

  it('refuses an answer of the reader that is not for the reply it was handed', async () => {
    setChannel({ post: () => Promise.resolve('{"ok":{"leads":[]}}') });
    const working = pageReader();
    const reader = () => ({
      take: async (generation: number, base: number | null, bytes: ArrayBuffer, chunked: boolean) => ({
        ...(await working.take(generation, base, bytes, chunked)),
        generation: generation + 1,
      }),
    });
    await expect(snapshotCall((_last, next) => next, reader)()).rejects.toBe(unreadable);
  });

  it('in the window: calls take turns, so that each names the chunks held once the one before has ended, and calls made while one waits share it', async () => {
    let answer!: (bytes: ArrayBuffer) => void;
    const readSnapshot = vi.fn((_held: ArrayBuffer | null) =>
      readSnapshot.mock.calls.length === 1 ? new Promise<ArrayBuffer>((done) => (answer = done)) : Promise.resolve(chunkAnswer(['a'], ['c', '{"id":2}]}}'])),
    );
    setChannel({ post: vi.fn(), readSnapshot });
    const call = snapshotCall<Shape>((_last, next) => next, pageReader);
    const first = call();
    await vi.waitFor(() => expect(readSnapshot).toHaveBeenCalledTimes(1));
    const second = call();
    // Made while the second waits for its turn: the same read as the second.
    const third = call();
    await new Promise((done) => setTimeout(done, 0));
    expect(readSnapshot).toHaveBeenCalledTimes(1);
    answer(chunkAnswer(['a', '{"ok":{"leads":['], ['b', '{"id":1}]}}']));
    expect(await first).toEqual({ leads: [{ id: 1 }] });
    expect(await second).toEqual({ leads: [{ id: 2 }] });
    expect(await third).toBe(await second);
    expect(readSnapshot.mock.calls.map(([held]) => chunkNames(held))).toEqual([null, ['a', 'b']]);
    // Once the waiting call has begun to read, the next call reads again.
    await call();
    expect(readSnapshot).toHaveBeenCalledTimes(3);
  });
});
