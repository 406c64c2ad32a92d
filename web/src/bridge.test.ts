import { afterEach, describe, expect, it, vi } from 'vitest';
import { crmApi } from './api';
import { findChannel, invoke, repeatedCall, setChannel, TaggedReply, unwrap } from './bridge';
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

  it('reads the snapshot in the window at the app path with a POST that carries the header, other repeated calls by message', async () => {
    const postMessage = vi.fn(() => Promise.resolve('{"ok":1}'));
    const bytes = new TextEncoder().encode('{"ok":{}}').buffer;
    const fetch = vi.fn((_path: string, _init: RequestInit) => Promise.resolve(new Response(bytes, { headers: { 'Velmar-Tag': 'b2' } })));
    const channel = findChannel({ webkit: { messageHandlers: { velmar: { postMessage } } }, fetch } as unknown as Window)!;
    expect(new TextDecoder().decode(((await channel.read!('snapshot')) as TaggedReply).bytes!)).toBe('{"ok":{}}');
    expect(fetch).toHaveBeenCalledWith('/bridge/snapshot', { method: 'POST', headers: { 'Velmar-Bridge': '1', 'Velmar-Chunks': '1' } });
    expect(await channel.read!('session')).toBe('{"ok":1}');
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'session', args: {} });
    fetch.mockResolvedValueOnce(new Response('Not allowed.', { status: 403 }));
    await expect(channel.read!('snapshot')).rejects.toThrow('snapshot: 403');
  });

  it('names the tag of the reply it holds and the chunks it holds, and reads the tag of the reply, with no bytes when the host found it equal', async () => {
    const fetch = vi.fn((_path: string, _init: RequestInit) => Promise.resolve(new Response('{"ok":{}}', { headers: { 'Velmar-Tag': 'b2' } })));
    const channel = findChannel({ webkit: { messageHandlers: { velmar: { postMessage: vi.fn() } } }, fetch } as unknown as Window)!;
    const chunks = new Uint8Array(32).fill(7).buffer;
    const read = (await channel.read!('snapshot', 'a1', chunks)) as TaggedReply;
    expect(fetch).toHaveBeenCalledWith('/bridge/snapshot', {
      method: 'POST',
      headers: { 'Velmar-Bridge': '1', 'Velmar-Chunks': '1', 'Velmar-Held': 'a1', 'Velmar-Held-Chunks': 'BwcH'.repeat(10) + 'Bwc=' },
    });
    expect(read).toEqual(new TaggedReply('b2', read.bytes, true));
    expect(new TextDecoder().decode(read.bytes!)).toBe('{"ok":{}}');
    fetch.mockResolvedValueOnce(new Response(null, { status: 204, headers: { 'Velmar-Tag': 'b2' } }));
    expect(await channel.read!('snapshot', 'b2')).toEqual(new TaggedReply('b2', null));
    fetch.mockResolvedValueOnce(new Response('{"ok":{}}'));
    await expect(channel.read!('snapshot')).rejects.toThrow('snapshot: no tag');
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

  it('gives the same value for the same reply text and shares a changed one with the last', async () => {
    const first = '{"ok":{"leads":[{"id":1,"name":"Harbour"}]}}';
    const changed = '{"ok":{"leads":[{"id":1,"name":"Harbour Foods"}]}}';
    const post = answering(first, first, changed, changed);
    const share = vi.fn((last: { leads: unknown[] }, next: { leads: unknown[] }) => ({ ...next, last }));
    const call = repeatedCall('snapshot', share);

    const a = await call();
    expect(a).toEqual({ leads: [{ id: 1, name: 'Harbour' }] });
    expect(await call()).toBe(a);
    expect(share).not.toHaveBeenCalled();

    const b = await call();
    expect(share).toHaveBeenCalledTimes(1);
    expect(b).toEqual({ leads: [{ id: 1, name: 'Harbour Foods' }], last: a });
    expect(await call()).toBe(b);
    expect(post).toHaveBeenCalledTimes(4);
    expect(post.mock.calls.every(([message]) => JSON.stringify(message) === '{"cmd":"snapshot","args":{}}')).toBe(true);
  });

  it('reads bytes where the channel gives them: equal bytes give the same value, any changed byte a new one', async () => {
    const bytes = (text: string) => new TextEncoder().encode(text).buffer;
    // Same length, one byte apart: in the four-byte words, then in the rest.
    const replies = ['{"ok":{"a":1234567890}}', '{"ok":{"a":1234567890}}', '{"ok":{"a":1234507890}}', '{"ok":{"a":1234507891}}', '{"err":"Workspace is unavailable."}'];
    const read = vi.fn((_cmd: string) => Promise.resolve(bytes(replies.shift()!)));
    setChannel({ post: vi.fn(), read });
    const call = repeatedCall<{ a: number }>('snapshot');
    const first = await call();
    expect(first).toEqual({ a: 1234567890 });
    expect(await call()).toBe(first);
    expect(await call()).toEqual({ a: 1234507890 });
    expect(await call()).toEqual({ a: 1234507891 });
    await expect(call()).rejects.toBe('Workspace is unavailable.');
    expect(read.mock.calls.every(([cmd]) => cmd === 'snapshot')).toBe(true);
  });

  it('with tagged replies: an equal reply is the value held, a changed one shares every unchanged record and parses the rest', async () => {
    const snapshot = (name: string) => ({ contacts: [{ id: 1, name: 'Ann' }], leads: [{ id: 2, name }, { id: 1, name: 'Fleet' }] });
    const tagged = (tag: string, value: unknown) => new TaggedReply(tag, new TextEncoder().encode(JSON.stringify(value)).buffer as ArrayBuffer);
    const replies = [
      tagged('t1', { ok: snapshot('Harbour') }),
      new TaggedReply('t1', null),
      tagged('t2', { ok: snapshot('Harbour Foods') }),
      new TaggedReply('t9', null),
    ];
    const read = vi.fn((_cmd: string, _held?: string | null) => Promise.resolve(replies.shift()));
    setChannel({ post: vi.fn(), read });
    type Shape = ReturnType<typeof snapshot>;
    const share = vi.fn((_last: Shape, next: Shape) => next);
    const call = repeatedCall<Shape>('snapshot', share, pageReader);

    const first = await call();
    expect(first).toEqual(snapshot('Harbour'));
    expect(await call()).toBe(first);
    const changed = await call();
    expect(changed).toEqual(snapshot('Harbour Foods'));
    expect(changed.leads[0]).not.toBe(first.leads[0]);
    expect(changed.leads[1]).toBe(first.leads[1]);
    expect(changed.contacts).toBe(first.contacts);
    expect(share).not.toHaveBeenCalled();
    // The host answering "equal" to a tag the page does not hold is refused.
    await expect(call()).rejects.toBe('The desktop host sent an unreadable reply.');
    expect(read.mock.calls.map(([, held]) => held)).toEqual([null, 't1', 't1', 't2']);
  });

  it('with tagged replies: a reply that cannot be told by its records is parsed whole and shared', async () => {
    const tagged = (tag: string, text: string) => new TaggedReply(tag, new TextEncoder().encode(text).buffer as ArrayBuffer);
    const replies = [tagged('t1', '{"ok":{"leads":[{"id":1,"name":"A"}]}}'), tagged('t2', '{"err":"Workspace is unavailable."}'), tagged('t3', '{"ok":{"leads":[{"id":1,"name":"B"}]}}')];
    setChannel({ post: vi.fn(), read: () => Promise.resolve(replies.shift()) });
    const share = vi.fn((_last: { leads: unknown[] }, next: { leads: unknown[] }) => next);
    const call = repeatedCall('snapshot', share, pageReader);
    expect(await call()).toEqual({ leads: [{ id: 1, name: 'A' }] });
    await expect(call()).rejects.toBe('Workspace is unavailable.');
    expect(await call()).toEqual({ leads: [{ id: 1, name: 'B' }] });
    expect(share).toHaveBeenCalledTimes(1);
  });

  it('with tagged replies: reads the reply again when the reader stopped with its bytes', async () => {
    const text = '{"ok":{"leads":[{"id":1,"name":"A"}]}}';
    const read = vi.fn(() => Promise.resolve(new TaggedReply('t1', new TextEncoder().encode(text).buffer as ArrayBuffer)));
    setChannel({ post: vi.fn(), read });
    const working = pageReader();
    let stopped = false;
    const reader = () => ({
      take: (...args: Parameters<typeof working.take>) => (stopped ? working.take(...args) : ((stopped = true), Promise.reject(new Error('stopped')))),
      text: working.text,
    });
    expect(await repeatedCall('snapshot', undefined, reader)()).toEqual({ leads: [{ id: 1, name: 'A' }] });
    expect(read).toHaveBeenCalledTimes(2);
  });

  // Answers in chunks (replyChunks.ts) of the texts given: [tag, text] for a
  // chunk carried, [tag] for one held.
  const inChunks = (tag: string, ...entries: [string, string?][]) => {
    const parts: number[] = [];
    for (const [name, text] of entries) {
      const bytes = new TextEncoder().encode(text ?? '');
      parts.push(...[...name.padEnd(16, '.')].map((c) => c.charCodeAt(0)), bytes.length, 0, 0, 0, ...bytes);
    }
    return new TaggedReply(tag, new Uint8Array(parts).buffer, true);
  };
  const heldNames = (chunks: ArrayBuffer | null | undefined) =>
    chunks ? (String.fromCharCode(...new Uint8Array(chunks)).match(/.{16}/g) ?? []).map((tag) => tag.replace(/\.+$/, '')) : null;

  it('with chunked replies: names the chunks held, and puts the reply together from them and the chunks carried', async () => {
    const replies = [
      inChunks('t1', ['a', '{"ok":{"leads":[{"id":2,"name":"Harbour"},'], ['b', '{"id":1,"name":"Fleet"}]}}']),
      inChunks('t2', ['c', '{"ok":{"leads":[{"id":2,"name":"Harbour Foods"},'], ['b']),
    ];
    const read = vi.fn((_cmd: string, _held?: string | null, _chunks?: ArrayBuffer | null) => Promise.resolve(replies.shift()));
    setChannel({ post: vi.fn(), read });
    const call = repeatedCall<{ leads: { id: number }[] }>('snapshot', undefined, pageReader);
    const first = await call();
    const second = await call();
    expect(second).toEqual({ leads: [{ id: 2, name: 'Harbour Foods' }, { id: 1, name: 'Fleet' }] });
    expect(second.leads[1]).toBe(first.leads[1]);
    expect(read.mock.calls.map(([, held, chunks]) => [held, heldNames(chunks)])).toEqual([
      [null, null],
      ['t1', ['a', 'b']],
    ]);
  });

  it.each<[string, TaggedReply[], unknown]>([
    ['a chunk not held: read again once, naming none', [inChunks('t2', ['z'], ['b']), inChunks('t2', ['c', '{"ok":{"leads":'], ['d', '[]}}'])], { leads: [] }],
    ['an answer that cannot be read: read again once, naming none', [new TaggedReply('t2', new Uint8Array(5).buffer, true), inChunks('t2', ['c', '{"ok":{"leads":[]}}'])], { leads: [] }],
    ['a chunk still not held when read again: refused', [inChunks('t2', ['z']), inChunks('t2', ['z'])], 'The desktop host sent an unreadable reply.'],
  ])('with chunked replies: %s', async (_name, after, outcome) => {
    const replies = [inChunks('t1', ['a', '{"ok":{"leads":'], ['b', '[{"id":1}]}}']), ...after];
    const read = vi.fn((_cmd: string, _held?: string | null, _chunks?: ArrayBuffer | null) => Promise.resolve(replies.shift()));
    setChannel({ post: vi.fn(), read });
    const call = repeatedCall('snapshot', undefined, pageReader);
    expect(await call()).toEqual({ leads: [{ id: 1 }] });
    if (typeof outcome === 'string') await expect(call()).rejects.toBe(outcome);
    else expect(await call()).toEqual(outcome);
    expect(read.mock.calls.map(([, held, chunks]) => [held, heldNames(chunks)])).toEqual([
      [null, null],
      ['t1', ['a', 'b']],
      ['t1', null],
    ]);
  });

  it('with chunked replies: a reader that took over from a stopped one holds no chunks, and the reply is read again naming none', async () => {
    const replies = [inChunks('t1', ['a', '{"ok":{"n":1}}']), inChunks('t2', ['a']), inChunks('t2', ['b', '{"ok":{"n":2}}'])];
    const read = vi.fn((_cmd: string, _held?: string | null, _chunks?: ArrayBuffer | null) => Promise.resolve(replies.shift()));
    setChannel({ post: vi.fn(), read });
    let current = pageReader();
    let calls = 0;
    // The first reader stops at its second reply; the one that takes over is new.
    const reader = () => ({
      take: (...args: Parameters<typeof current.take>) => {
        if (++calls === 2) {
          current = pageReader();
          return Promise.reject(new Error('stopped'));
        }
        return current.take(...args);
      },
      text: (generation: number) => current.text(generation),
    });
    const call = repeatedCall('snapshot', undefined, reader);
    expect(await call()).toEqual({ n: 1 });
    expect(await call()).toEqual({ n: 2 });
    expect(read.mock.calls.map(([, , chunks]) => heldNames(chunks))).toEqual([null, ['a'], null]);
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
