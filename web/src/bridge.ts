// The one channel between the page and the native side. A call is a message
// {cmd, args}; the answer is an envelope {ok: value} or {err: text}, which is
// unwrapped here so that a failure rejects with the error text itself. The
// hosts send the envelope as its JSON text, which is read here, so that a
// reply can be compared with an earlier one before anything is parsed.
//
// In the window the channel is the web view's script message handler
// "velmar"; a test harness may install `window.velmarBridge` with the same
// `post` shape before the page loads. Without either, the page is not inside
// the desktop host and calls nothing.

import { applyChanges, type TakenReply } from './replyChanges';
import { workerReader, type ReplyReader } from './replyReader';

export type Envelope = { ok: unknown } | { err: string };

export interface BridgeChannel {
  // Resolves with the envelope's JSON text, or with the envelope itself.
  post(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
  // A repeated call (no arguments): resolves like `post`, or with the
  // envelope's JSON text as UTF-8 bytes where the host serves it so, or with
  // a TaggedReply where the host tags its replies. `held` is the tag of the
  // reply the page holds, `chunks` the tags of the chunks it holds where the
  // host answers in chunks.
  read?(cmd: string, held?: string | null, chunks?: ArrayBuffer | null): Promise<unknown>;
}

// A reply read with its tag (a digest of its bytes): its bytes, or null when
// the host found it equal to the reply whose tag the page said it holds.
// `chunked`: the bytes are an answer in chunks (replyChunks.ts), which only
// the reply reader puts together.
export class TaggedReply {
  constructor(
    readonly tag: string,
    readonly bytes: ArrayBuffer | null,
    readonly chunked = false,
  ) {}
}

declare global {
  interface Window {
    velmarBridge?: BridgeChannel;
    webkit?: { messageHandlers?: { velmar?: { postMessage(message: unknown): Promise<unknown> } } };
  }
}

// The window serves the snapshot's reply also at this path of the app's own
// origin, read with a POST that carries the bridge's header: its bytes reach
// the page without holding its thread, where a text reply arrives in one
// piece on it. The request names the tag of the reply the page holds, and in
// a header the tags of the chunks it holds (their base64: the window never
// reads a request's body); the answer carries the reply's
// tag, and no bytes (204) when it is that one, else every chunk of the reply,
// with the bytes only of those the page does not hold.
const readAtPath: Record<string, string> = { snapshot: '/bridge/snapshot' };

export function findChannel(scope: Window = window): BridgeChannel | null {
  const handler = scope.webkit?.messageHandlers?.velmar;
  if (handler) {
    return {
      post: (message) => handler.postMessage(message),
      read: (cmd, held, chunks) => {
        const path = readAtPath[cmd];
        if (!path) return handler.postMessage({ cmd, args: {} });
        const headers: Record<string, string> = { 'Velmar-Bridge': '1', 'Velmar-Chunks': '1' };
        if (held) headers['Velmar-Held'] = held;
        if (chunks) headers['Velmar-Held-Chunks'] = base64(chunks);
        return scope.fetch(path, { method: 'POST', headers }).then(async (response) => {
          if (!response.ok) throw new Error(`${cmd}: ${response.status}`);
          const tag = response.headers.get('Velmar-Tag');
          if (!tag) throw new Error(`${cmd}: no tag`);
          if (response.status === 204) return new TaggedReply(tag, null);
          return new TaggedReply(tag, await response.arrayBuffer(), true);
        });
      },
    };
  }
  return scope.velmarBridge ?? null;
}

function base64(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

let channel: BridgeChannel | null | undefined;

function currentChannel(): BridgeChannel | null {
  if (channel === undefined) channel = findChannel();
  return channel;
}

// For tests: replace the channel (null: outside the desktop host).
export function setChannel(next: BridgeChannel | null | undefined): void {
  channel = next;
}

export function isDesktopHost(): boolean {
  return currentChannel() !== null;
}

export const outsideDesktopNotice = 'Open the desktop app.';

const unreadable = 'The desktop host sent an unreadable reply.';

// The value of an envelope, or a rejection with its error text unchanged.
export function unwrap(envelope: unknown): unknown {
  if (envelope !== null && typeof envelope === 'object') {
    if ('err' in envelope) throw String((envelope as { err: unknown }).err);
    if ('ok' in envelope) return (envelope as { ok: unknown }).ok;
  }
  throw unreadable;
}

// The value of a reply as the channel delivered it: the envelope's text, its
// UTF-8 bytes, or the envelope itself.
export function readReply(reply: unknown): unknown {
  if (reply instanceof ArrayBuffer) reply = new TextDecoder().decode(reply);
  if (typeof reply !== 'string') return unwrap(reply);
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw unreadable;
  }
  return unwrap(envelope);
}

async function send(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const target = currentChannel();
  if (!target) throw outsideDesktopNotice;
  try {
    return await target.post({ cmd, args });
  } catch (error) {
    throw errorText(error);
  }
}

// Invokes a native command; rejects with the command's error text.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return readReply(await send(cmd, args)) as T;
}

// A command that is called again and again and mostly answers as before (the
// periodic refresh). A reply equal to the last one read is not parsed: the
// call resolves with the very value it gave then. A changed reply is read,
// and `share` may hand on parts of the last value in place of equal parts of
// the new one. Only successful replies are remembered.
// Where the channel tags its replies (the window's snapshot), an equal reply
// is not even carried: the host answers with the tag alone. A changed one
// comes as bytes (in the window, only the chunks the reply reader does not
// hold), handed to the reply reader (a worker), which puts the reply
// together and tells the records that changed against the last reply; only
// those are parsed, and every other record keeps the object it had. The
// page's thread never holds the reply's bytes. Elsewhere the reply's text or
// bytes are compared with the last ones.
export function repeatedCall<T>(cmd: string, share?: (last: T, next: T) => T, reader: () => ReplyReader = workerReader): () => Promise<T> {
  let last: { reply: string | ArrayBuffer | null; tag: string | null; chunks: ArrayBuffer | null; generation: number; value: T } | null = null;
  let replies: ReplyReader | null = null;
  let generations = 0;
  const parse = (reply: unknown, earlier: T | null) => {
    const next = readReply(reply) as T;
    return earlier !== null && share ? share(earlier, next) : next;
  };
  // `named`: whether the request names the chunks the reader holds (not
  // when it is read again because a chunk was not held).
  const call = async (retried = false, named = true): Promise<T> => {
    const asked = last;
    const reply = await read(cmd, asked?.tag ?? null, named ? (asked?.chunks ?? null) : null);
    if (reply instanceof TaggedReply) {
      if (reply.bytes === null) {
        if (asked && reply.tag === asked.tag) return asked.value;
        throw unreadable;
      }
      const generation = ++generations;
      replies ??= reader();
      let taken: TakenReply;
      try {
        taken = await replies.take(generation, last?.generation ?? null, reply.bytes, reply.chunked);
      } catch (failure) {
        // The reader stopped (a worker that failed) with the bytes handed to
        // it: the reply is read again, once, from a reader that took over.
        if (retried) throw failure;
        return call(true, false);
      }
      // The answer refers to a chunk the reader does not hold (a reader that
      // took over holds none), or cannot be read: the reply is read again,
      // once, naming no chunks, so that all its bytes come.
      if ('missing' in taken) {
        if (retried) throw unreadable;
        return call(true, false);
      }
      let value: T | null = null;
      if ('changes' in taken && last) {
        try {
          value = applyChanges(last.value as object, taken.changes) as T | null;
        } catch {
          value = null;
        }
      }
      if (value === null) {
        const text = 'text' in taken ? taken.text : await replies.text(generation);
        if (text === null) throw unreadable;
        value = parse(text, last?.value ?? null);
      }
      last = { reply: null, tag: reply.tag, chunks: taken.held ?? null, generation, value };
      return value;
    }
    if (last && sameReply(reply, last.reply)) return last.value;
    const value = parse(reply, last?.value ?? null);
    last = { reply: typeof reply === 'string' || reply instanceof ArrayBuffer ? reply : null, tag: null, chunks: null, generation: 0, value };
    return value;
  };
  return () => call();
}

async function read(cmd: string, held: string | null, chunks: ArrayBuffer | null): Promise<unknown> {
  const target = currentChannel();
  if (!target) throw outsideDesktopNotice;
  try {
    return await (target.read ? target.read(cmd, held, chunks) : target.post({ cmd, args: {} }));
  } catch (error) {
    throw errorText(error);
  }
}

function sameReply(reply: unknown, last: string | ArrayBuffer | null): boolean {
  if (typeof reply === 'string') return reply === last;
  if (!(reply instanceof ArrayBuffer) || !(last instanceof ArrayBuffer) || reply.byteLength !== last.byteLength) return false;
  // Compared four bytes at a time, then the rest.
  const words = reply.byteLength >> 2;
  const a = new Int32Array(reply, 0, words);
  const b = new Int32Array(last, 0, words);
  for (let index = 0; index < words; index++) if (a[index] !== b[index]) return false;
  const tailA = new Uint8Array(reply, words << 2);
  const tailB = new Uint8Array(last, words << 2);
  for (let index = 0; index < tailA.length; index++) if (tailA[index] !== tailB[index]) return false;
  return true;
}

// The text of a rejection: command failures are texts already; anything
// else (a failed transport) is shown by its message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
