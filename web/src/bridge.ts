// The one channel between the page and the native side. A call is a message
// {cmd, args}; the answer is an envelope {ok: value} or {err: text}, which is
// unwrapped here so that a failure rejects with the error text itself.
//
// In the window the channel is the web view's script message handler
// "velmar"; a test harness may install `window.velmarBridge` with the same
// `post` shape before the page loads. Without either, the page is not inside
// the desktop host and calls nothing.

export type Envelope = { ok: unknown } | { err: string };

export interface BridgeChannel {
  post(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    velmarBridge?: BridgeChannel;
    webkit?: { messageHandlers?: { velmar?: { postMessage(message: unknown): Promise<unknown> } } };
  }
}

export function findChannel(scope: Window = window): BridgeChannel | null {
  const handler = scope.webkit?.messageHandlers?.velmar;
  if (handler) return { post: (message) => handler.postMessage(message) };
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

// The value of an envelope, or a rejection with its error text unchanged.
export function unwrap(envelope: unknown): unknown {
  if (envelope !== null && typeof envelope === 'object') {
    if ('err' in envelope) throw String((envelope as { err: unknown }).err);
    if ('ok' in envelope) return (envelope as { ok: unknown }).ok;
  }
  throw 'The desktop host sent an unreadable reply.';
}

// Invokes a native command; rejects with the command's error text.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = currentChannel();
  if (!target) throw outsideDesktopNotice;
  let envelope: unknown;
  try {
    envelope = await target.post({ cmd, args });
  } catch (error) {
    throw errorText(error);
  }
  return unwrap(envelope) as T;
}

// The text of a rejection: command failures are texts already; anything
// else (a failed transport) is shown by its message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The lazily loaded chunk with `relaunch`.
export function loadRelaunch(): Promise<typeof import('./relaunch')> {
  return import('./relaunch');
}
