// The one channel between the page and the native side. A call is a message
// {cmd, args}; the answer is an envelope {ok: value} or {err: text}, which is
// unwrapped here so that a failure rejects with the error text itself. The
// hosts send the envelope as its JSON text, which is read here, so that a
// reply can be compared with an earlier one before anything is parsed (the
// snapshot's, in the window, comes as bytes read at an app path).
//
// In the window the channel is the web view's script message handler
// "velmar"; a test harness may install `window.velmarBridge` with the same
// `post` shape before the page loads. Without either, the page is not inside
// the desktop host and calls nothing.

import { applyChanges, type ReplyChanges } from './replyChanges';
import { workerReader, type ReplyReader } from './replyReader';

export type Envelope = { ok: unknown } | { err: string };

export interface BridgeChannel {
  // Resolves with the envelope's JSON text, or with the envelope itself.
  post(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
  // Where the host serves it so (the window): the snapshot's reply as an
  // answer in chunks (replyChunks.ts), leaving out the bytes of the chunks
  // whose tags `held` lists.
  readSnapshot?(held: ArrayBuffer | null): Promise<ArrayBuffer>;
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
// piece on it. A header names the chunks the page holds (the base64 of their
// tags: the window never reads a request's body).
const snapshotPath = '/bridge/snapshot';

export function findChannel(scope: Window = window): BridgeChannel | null {
  const handler = scope.webkit?.messageHandlers?.velmar;
  if (handler) {
    return {
      post: (message) => handler.postMessage(message),
      readSnapshot: async (held) => {
        const headers: Record<string, string> = { 'Velmar-Bridge': '1' };
        if (held) headers['Velmar-Held-Chunks'] = base64(held);
        const response = await scope.fetch(snapshotPath, { method: 'POST', headers });
        if (!response.ok) throw new Error(`snapshot: ${response.status}`);
        return response.arrayBuffer();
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

// The value of a reply as the channel delivered it: the envelope's text, or
// the envelope itself.
export function readReply(reply: unknown): unknown {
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

// A command that is called again and again and mostly answers as before
// (the periodic refresh's `session` and `backup_status`): a reply text equal
// to the last successful one is not parsed, and the call resolves with the
// very value it gave then.
export function repeatedCall<T>(cmd: string): () => Promise<T> {
  let last: { reply: unknown; value: T } | null = null;
  return async () => {
    const reply = await send(cmd, {});
    if (last && typeof reply === 'string' && reply === last.reply) return last.value;
    const value = readReply(reply) as T;
    last = { reply, value };
    return value;
  };
}

// The snapshot, read again and again (after every save and every minute).
// Each reply is handed as bytes to the reply reader (a worker), which tells
// its records that changed against the last reply whose records the page
// holds; only those are parsed, and every other record keeps its object (a
// snapshot with nothing changed is the very value given before). Where it
// cannot tell them, the reply's text is parsed and `share` hands on the
// parts of the last value that are equal. In the window the reply comes in
// chunks, naming those the reader holds, so that only the others are
// carried. Calls take turns: each reads once the one before has ended, so
// that it names the chunks the reader holds when it is answered; calls made
// while one waits for its turn share its read.
export function snapshotCall<T extends object>(share: (last: T, next: T) => T, reader: () => ReplyReader = workerReader): () => Promise<T> {
  let last: { generation: number; value: T } | null = null;
  let held: ArrayBuffer | null = null;
  let replies: ReplyReader | null = null;
  let generations = 0;
  const read = async (): Promise<T> => {
    const target = currentChannel();
    if (!target) throw outsideDesktopNotice;
    const generation = ++generations;
    const chunked = Boolean(target.readSnapshot);
    let bytes: ArrayBuffer;
    try {
      bytes = target.readSnapshot ? await target.readSnapshot(held) : replyBytes(await target.post({ cmd: 'snapshot', args: {} }));
    } catch (error) {
      throw errorText(error);
    }
    replies ??= reader();
    const taken = await replies.take(generation, last?.generation ?? null, bytes, chunked).catch((error: unknown) => {
      // The reader that takes over holds no chunks.
      held = null;
      throw errorText(error);
    });
    if (taken.generation !== generation || 'missing' in taken) {
      held = null;
      throw unreadable;
    }
    held = taken.held ?? null;
    // Changes are told only against a reply the page took, so `last` is set.
    const value = 'changes' in taken ? changed(last!.value, taken.changes) : shared(last?.value ?? null, readReply(taken.text) as T);
    last = { generation, value };
    return value;
  };
  const changed = (earlier: T, changes: ReplyChanges): T => {
    let made: T | null = null;
    try {
      made = applyChanges(earlier, changes);
    } catch {
      // a changed record that is not JSON
    }
    if (!made) throw unreadable;
    return made;
  };
  const shared = (earlier: T | null, next: T) => (earlier ? share(earlier, next) : next);
  // The call whose read is under way, and the call that reads once it has
  // ended: calls made meanwhile are that one, whose read has not begun, so
  // that calls never pile up behind a slow one.
  let reading: Promise<T> | null = null;
  let waiting: Promise<T> | null = null;
  const begin = () => {
    const call = read();
    const end = () => {
      if (reading === call) reading = null;
    };
    reading = call;
    call.then(end, end);
    return call;
  };
  return () => {
    if (waiting) return waiting;
    if (!reading) return begin();
    const next = reading.then(
      () => undefined,
      () => undefined,
    );
    waiting = next.then(() => {
      waiting = null;
      return begin();
    });
    return waiting;
  };
}

// A reply as the channel delivered it (its text, or the envelope itself) as
// UTF-8 bytes.
function replyBytes(reply: unknown): ArrayBuffer {
  const text = typeof reply === 'string' ? reply : JSON.stringify(reply);
  return new TextEncoder().encode(text).buffer as ArrayBuffer;
}

// The text of a rejection: command failures are texts already; anything
// else (a failed transport) is shown by its message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
