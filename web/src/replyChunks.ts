// A snapshot reply read in chunks: the window cuts the reply's bytes into
// chunks at boundaries set by their content, and answers with every chunk in
// order, each as its tag (16 bytes), its length (32 bits, little-endian) and
// its bytes, or the length 0 and no bytes for a chunk the page named as held.
// The store keeps the chunks of the last reply it was told to keep (views
// into its bytes, so nothing is kept twice) and puts the next reply together
// from them and the answer.

export const TAG_BYTES = 16;
const HEAD_BYTES = TAG_BYTES + 4;

// A reply put together, the tags of its chunks in order (what the next
// request names as held), and its chunks by tag (views into its bytes).
export interface AssembledReply {
  bytes: ArrayBuffer;
  tags: ArrayBuffer;
  chunks: Map<string, Uint8Array>;
}

const tagKey = (answer: Uint8Array, at: number) => String.fromCharCode(...answer.subarray(at, at + TAG_BYTES));

export class ChunkStore {
  private held: AssembledReply | null = null;

  // The reply of `answer`; null when the answer is malformed or refers to a
  // chunk not held. The chunks held stay as they are until `keep`.
  assemble(answer: ArrayBuffer): AssembledReply | null {
    const bytes = new Uint8Array(answer);
    const view = new DataView(answer);
    const keys: string[] = [];
    const parts: Uint8Array[] = [];
    let size = 0;
    for (let at = 0; at < bytes.length; ) {
      if (at + HEAD_BYTES > bytes.length) return null;
      const key = tagKey(bytes, at);
      const length = view.getUint32(at + TAG_BYTES, true);
      at += HEAD_BYTES;
      let part: Uint8Array | undefined;
      if (length === 0) {
        part = this.held?.chunks.get(key);
        if (!part) return null;
      } else {
        if (at + length > bytes.length) return null;
        part = bytes.subarray(at, at + length);
        at += length;
      }
      keys.push(key);
      parts.push(part);
      size += part.length;
    }
    const whole = new Uint8Array(size);
    const tags = new Uint8Array(keys.length * TAG_BYTES);
    const chunks = new Map<string, Uint8Array>();
    let offset = 0;
    parts.forEach((part, index) => {
      whole.set(part, offset);
      chunks.set(keys[index], whole.subarray(offset, offset + part.length));
      for (let byte = 0; byte < TAG_BYTES; byte++) tags[index * TAG_BYTES + byte] = keys[index].charCodeAt(byte);
      offset += part.length;
    });
    return { bytes: whole.buffer, tags: tags.buffer, chunks };
  }

  // Holds the chunks of `reply` (one this store assembled) in place of any
  // others, so that the next answer may leave them out.
  keep(reply: AssembledReply): void {
    this.held = reply;
  }

  // The tags of the chunks held, in their reply's order; null when none are.
  tags(): ArrayBuffer | null {
    return this.held?.tags ?? null;
  }
}
