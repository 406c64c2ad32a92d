// The worker that holds the last snapshot reply (and its chunks, from which
// it puts the next one together) and tells the changes of the
// next one (replyChanges.ts), so that the page's thread parses only the
// records that changed.
import { ReplyHolder } from './replyChanges';

const holder = new ReplyHolder();
const scope = self as unknown as { onmessage: ((event: MessageEvent) => void) | null; postMessage(message: unknown, transfer?: Transferable[]): void };

scope.onmessage = (event: MessageEvent) => {
  const message = event.data as { generation: number; base?: number | null; bytes?: ArrayBuffer; chunked?: boolean };
  if (message.bytes) {
    const taken = holder.take(message.generation, message.base ?? null, message.bytes, message.chunked ?? false);
    const transfer: Transferable[] = 'changes' in taken ? taken.changes.flatMap((table) => (table.kept ? [table.kept.buffer] : [])) : [];
    if ('held' in taken && taken.held) transfer.push(taken.held);
    scope.postMessage(taken, transfer);
  } else {
    scope.postMessage({ generation: message.generation, text: holder.text(message.generation) });
  }
};
