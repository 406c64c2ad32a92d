import { describe, expect, it, vi } from 'vitest';
import { serveReplies, type ReplyPort, type TakenReply } from './replyChanges';
import { workerReader, type ReplyWorker } from './replyReader';

// A worker running the worker's own handler (serveReplies) behind a fake
// port. Each answer waits until the test lets it through, in any order.
function fakeWorker() {
  const answers: unknown[] = [];
  const port: ReplyPort = { onmessage: null, postMessage: (message) => void answers.push(message) };
  serveReplies(port);
  const worker: ReplyWorker = {
    onmessage: null,
    onerror: null,
    postMessage: (message: unknown) => port.onmessage!({ data: message } as MessageEvent),
    terminate: vi.fn(),
  } as unknown as ReplyWorker;
  return {
    worker,
    // Lets through the answer to the reply numbered `generation`.
    answer(generation: number) {
      const at = answers.findIndex((answer) => (answer as TakenReply).generation === generation);
      const [answer] = answers.splice(at, 1);
      worker.onmessage!.call(worker as Worker, { data: answer } as MessageEvent);
    },
    fail: () => worker.onerror!.call(worker as Worker, new Event('error') as ErrorEvent),
  };
}

const bytes = (value: unknown) => new TextEncoder().encode(JSON.stringify({ ok: value })).buffer as ArrayBuffer;
const told = (taken: TakenReply) => ('changes' in taken ? { generation: taken.generation, texts: taken.changes.flatMap((table) => table.texts) } : taken);

describe('the reply reader in a worker', () => {
  it.each([
    ['in the order asked', [1, 2]],
    ['in the other order', [2, 1]],
  ])('gives each ask the answer to its own reply, answered %s', async (_name, order) => {
    const fake = fakeWorker();
    const reader = workerReader(() => fake.worker);
    const first = reader.take(1, null, bytes({ leads: [{ id: 1 }] }), false);
    const second = reader.take(2, 1, bytes({ leads: [{ id: 2 }, { id: 1 }] }), false);
    order.forEach((generation) => fake.answer(generation));
    expect(told(await first)).toEqual({ generation: 1, text: '{"ok":{"leads":[{"id":1}]}}' });
    expect(told(await second)).toEqual({ generation: 2, texts: ['{"id":2}'] });
  });

  it('rejects the asks not yet answered when the worker fails, and the page reader takes the next reply', async () => {
    const fake = fakeWorker();
    const reader = workerReader(() => fake.worker);
    const first = reader.take(1, null, bytes({ leads: [{ id: 1 }] }), false);
    fake.answer(1);
    expect(told(await first)).toEqual({ generation: 1, text: '{"ok":{"leads":[{"id":1}]}}' });
    const pending = [reader.take(2, 1, bytes({ leads: [] }), false), reader.take(3, 1, bytes({ leads: [] }), false)];
    fake.fail();
    for (const ask of pending) await expect(ask).rejects.toThrow('The reply reader stopped.');
    expect(fake.worker.terminate).toHaveBeenCalled();
    // A late answer of the stopped worker reaches nobody.
    expect(() => fake.answer(2)).not.toThrow();
    // The page's reader holds nothing: the reply is given whole.
    expect(await reader.take(4, 1, bytes({ leads: [{ id: 4 }] }), false)).toEqual({ generation: 4, text: '{"ok":{"leads":[{"id":4}]}}' });
  });

  it('is the page reader where no worker can be started', async () => {
    const reader = workerReader(() => {
      throw new Error('no workers here');
    });
    expect(await reader.take(1, null, bytes({ leads: [] }), false)).toEqual({ generation: 1, text: '{"ok":{"leads":[]}}' });
  });
});
