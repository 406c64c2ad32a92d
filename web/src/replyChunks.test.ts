import { describe, expect, it } from 'vitest';
import { ChunkStore } from './replyChunks';
import { chunkAnswer, chunkTag, type ChunkEntry } from './replyChunks.fixture';

type Entry = ChunkEntry;
const tag = chunkTag;
const answer = chunkAnswer;
const text = (buffer: ArrayBuffer) => new TextDecoder().decode(buffer);
const tagsOf = (buffer: ArrayBuffer) => String.fromCharCode(...new Uint8Array(buffer));

describe('a reply put together from its chunks', () => {
  it.each<[string, Entry[][], string | null, string[]]>([
    ['every chunk carried', [[['a', '{"ok":'], ['b', '{"x":1}}']]], '{"ok":{"x":1}}', ['a', 'b']],
    ['no chunk at all', [[]], '', []],
    ['held chunks in another order, one new, one carried again', [[['a', 'AA'], ['b', 'BB'], ['c', 'CC']], [['c'], ['d', 'DD'], ['a'], ['b', 'BB']]], 'CCDDAABB', ['c', 'd', 'a', 'b']],
    ['a held chunk used twice', [[['a', 'AA'], ['b', 'é']], [['b'], ['a'], ['b']]], 'éAAé', ['b', 'a', 'b']],
    ['a chunk held only by the reply before the last', [[['a', 'AA']], [['b', 'BB']], [['a']]], null, ['b']],
    ['a chunk never held', [[['a', 'AA']], [['a'], ['z']]], null, ['a']],
  ])('%s', (_name, answers, reply, heldAfter) => {
    const store = new ChunkStore();
    let last = null;
    for (const entries of answers) {
      last = store.assemble(answer(...entries));
      if (last) store.keep(last);
    }
    expect(last === null ? null : text(last.bytes)).toBe(reply);
    if (last) expect(tagsOf(last.tags)).toBe(heldAfter.map(tag).join(''));
    // What the store holds now: the chunks of the last reply kept.
    expect(tagsOf(store.tags() ?? new ArrayBuffer(0))).toBe(heldAfter.map(tag).join(''));
    const again = store.assemble(answer(...heldAfter.map((name): Entry => [name])));
    expect(again && text(again.bytes)).not.toBeNull();
  });

  it.each<[string, (whole: Uint8Array) => Uint8Array]>([
    ['a head cut short', (whole) => whole.subarray(0, whole.length - 3 - 2 - 4)],
    ['bytes cut short', (whole) => whole.subarray(0, whole.length - 1)],
    ['a length past the end', (whole) => Object.assign(new Uint8Array(whole), { [whole.length - 2 - 4 + 1]: 9 })],
  ])('refuses %s and keeps the chunks it held', (_name, spoil) => {
    const store = new ChunkStore();
    store.keep(store.assemble(answer(['a', 'AA'], ['b', 'BB']))!);
    const spoilt = spoil(new Uint8Array(answer(['b'], ['c', 'CCC'], ['d', 'DD'])));
    expect(store.assemble(new Uint8Array(spoilt).buffer)).toBeNull();
    expect(text(store.assemble(answer(['a'], ['b']))!.bytes)).toBe('AABB');
  });
});
