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

export type Envelope = { ok: unknown } | { err: string };

export interface BridgeChannel {
  // Resolves with the envelope's JSON text, or with the envelope itself.
  post(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
  // A repeated call (no arguments): resolves like `post`, or with the
  // envelope's JSON text as UTF-8 bytes where the host serves it so.
  read?(cmd: string): Promise<unknown>;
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
// piece on it.
const readAtPath: Record<string, string> = { snapshot: '/bridge/snapshot' };

export function findChannel(scope: Window = window): BridgeChannel | null {
  const handler = scope.webkit?.messageHandlers?.velmar;
  if (handler) {
    return {
      post: (message) => handler.postMessage(message),
      read: (cmd) => {
        const path = readAtPath[cmd];
        if (!path) return handler.postMessage({ cmd, args: {} });
        return scope.fetch(path, { method: 'POST', headers: { 'Velmar-Bridge': '1' } }).then((response) => {
          if (!response.ok) throw new Error(`${cmd}: ${response.status}`);
          return response.arrayBuffer();
        });
      },
    };
  }
  return scope.velmarBridge ?? null;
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
// periodic refresh). A reply whose text equals the last one read is not
// parsed: the call resolves with the very value it gave then. A changed reply
// is read, and `share` may hand on parts of the last value in place of equal
// parts of the new one. Only successful replies are remembered.
// The reply is read as bytes where the channel gives them (a large reply):
// equal bytes are not even decoded.
export function repeatedCall<T>(cmd: string, share?: (last: T, next: T) => T): () => Promise<T> {
  let last: { reply: string | ArrayBuffer | null; value: T } | null = null;
  return async () => {
    const reply = await read(cmd);
    if (last && sameReply(reply, last.reply)) return last.value;
    const next = readReply(reply) as T;
    const value = last && share ? share(last.value, next) : next;
    last = { reply: typeof reply === 'string' || reply instanceof ArrayBuffer ? reply : null, value };
    return value;
  };
}

async function read(cmd: string): Promise<unknown> {
  const target = currentChannel();
  if (!target) throw outsideDesktopNotice;
  try {
    return await (target.read ? target.read(cmd) : target.post({ cmd, args: {} }));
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
