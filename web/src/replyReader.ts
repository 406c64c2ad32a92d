// Where the page hands a snapshot reply's bytes to be told its changes: a
// worker off the page's thread where one can be started (the window), else
// the page itself (tests, a harness without workers).
import { ReplyHolder, type HandedReply, type TakenReply } from './replyChanges';

export interface ReplyReader {
  // The changes of `bytes` (handed over: the caller no longer reads them)
  // against the reply numbered `base`, or the text of the reply. With
  // `chunked`, `bytes` is the window's answer in chunks, put together from
  // it and the chunks held.
  take(generation: number, base: number | null, bytes: ArrayBuffer, chunked: boolean): Promise<TakenReply>;
}

export function pageReader(): ReplyReader {
  const holder = new ReplyHolder();
  return { take: async (generation, base, bytes, chunked) => holder.take(generation, base, bytes, chunked) };
}

// What the page needs of a worker (a fake one in a test).
export type ReplyWorker = Pick<Worker, 'onmessage' | 'onerror' | 'postMessage' | 'terminate'>;

function startWorker(): ReplyWorker | null {
  return typeof Worker === 'function' ? new Worker(new URL('./replyWorker.ts', import.meta.url)) : null;
}

// A reader in a worker; the page's own when no worker can be started. Each
// answer goes to the ask of its reply's number. A worker that fails rejects
// every ask not yet answered, and the page's reader (which holds nothing)
// takes over from the next reply on.
export function workerReader(start: () => ReplyWorker | null = startWorker): ReplyReader {
  let worker: ReplyWorker | null = null;
  try {
    worker = start();
  } catch {
    worker = null;
  }
  if (!worker) return pageReader();
  let fallback: ReplyReader | null = null;
  const waiting: { generation: number; resolve: (taken: TakenReply) => void; reject: (reason: unknown) => void }[] = [];
  worker.onmessage = (event: MessageEvent) => {
    const taken = event.data as TakenReply;
    const at = waiting.findIndex((ask) => ask.generation === taken.generation);
    if (at >= 0) waiting.splice(at, 1)[0].resolve(taken);
  };
  worker.onerror = () => {
    fallback = pageReader();
    worker?.terminate();
    worker = null;
    for (const ask of waiting.splice(0)) ask.reject(new Error('The reply reader stopped.'));
  };
  return {
    take: (generation, base, bytes, chunked) => {
      if (fallback) return fallback.take(generation, base, bytes, chunked);
      const handed: HandedReply = { generation, base, bytes, chunked };
      return new Promise<TakenReply>((resolve, reject) => {
        waiting.push({ generation, resolve, reject });
        worker!.postMessage(handed, [bytes]);
      });
    },
  };
}
