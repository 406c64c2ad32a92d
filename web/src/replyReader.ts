// Where the page hands a snapshot reply's bytes to be told its changes: a
// worker off the page's thread where one can be started (the window), else
// the page itself (tests, a harness without workers).
import { ReplyHolder, type TakenReply } from './replyChanges';

export interface ReplyReader {
  // The changes of `bytes` (handed over: the caller no longer reads them)
  // against the reply numbered `base`, or the text of the reply. With
  // `chunked`, `bytes` is the window's answer in chunks, put together from
  // it and the chunks of the last reply.
  take(generation: number, base: number | null, bytes: ArrayBuffer, chunked?: boolean): Promise<TakenReply>;
  // The text of the reply numbered `generation`, while it is the last one
  // handed over.
  text(generation: number): Promise<string | null>;
}

export function pageReader(): ReplyReader {
  const holder = new ReplyHolder();
  return {
    take: async (generation, base, bytes, chunked) => holder.take(generation, base, bytes, chunked),
    text: async (generation) => holder.text(generation),
  };
}

// A reader in a worker; the page's own when no worker can be started. A
// worker that fails rejects what it was asked, and the page's reader takes
// over from the next reply on.
export function workerReader(): ReplyReader {
  let worker: Worker | null = null;
  try {
    worker = typeof Worker === 'function' ? new Worker(new URL('./replyWorker.ts', import.meta.url)) : null;
  } catch {
    worker = null;
  }
  if (!worker) return pageReader();
  let fallback: ReplyReader | null = null;
  // The worker answers in the order it is asked.
  const waiting: { resolve: (value: never) => void; reject: (reason: unknown) => void }[] = [];
  worker.onmessage = (event: MessageEvent) => waiting.shift()?.resolve(event.data as never);
  worker.onerror = () => {
    fallback = pageReader();
    worker?.terminate();
    worker = null;
    for (const pending of waiting.splice(0)) pending.reject(new Error('The reply reader stopped.'));
  };
  const ask = <T>(message: unknown, transfer: Transferable[] = []) =>
    new Promise<T>((resolve, reject) => {
      waiting.push({ resolve: resolve as (value: never) => void, reject });
      worker!.postMessage(message, transfer);
    });
  return {
    take: (generation, base, bytes, chunked) =>
      fallback ? fallback.take(generation, base, bytes, chunked) : ask<TakenReply>({ generation, base, bytes, chunked }, [bytes]),
    text: (generation) => (fallback ? fallback.text(generation) : ask<{ text: string | null }>({ generation }).then((answer) => answer.text)),
  };
}
