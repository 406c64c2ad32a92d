// Answers in chunks for the tests, as the window makes them (replyChunks.ts):
// [name, text] for a chunk carried, [name] for one held. A chunk's tag is its
// name padded to 16 characters; the page only matches tags.
import { TAG_BYTES } from './replyChunks';

export type ChunkEntry = [string, string?];

export const chunkTag = (name: string) => name.padEnd(TAG_BYTES, '.');

export function chunkAnswer(...entries: ChunkEntry[]): ArrayBuffer {
  const parts: number[] = [];
  for (const [name, text] of entries) {
    parts.push(...[...chunkTag(name)].map((c) => c.charCodeAt(0)));
    const bytes = new TextEncoder().encode(text ?? '');
    parts.push(bytes.length & 0xff, (bytes.length >> 8) & 0xff, (bytes.length >> 16) & 0xff, bytes.length >>> 24, ...bytes);
  }
  return new Uint8Array(parts).buffer;
}

// The names of the chunks a list of tags names.
export const chunkNames = (tags: ArrayBuffer | null | undefined) =>
  tags ? (String.fromCharCode(...new Uint8Array(tags)).match(/.{16}/gs) ?? []).map((tag) => tag.replace(/\.+$/, '')) : null;
