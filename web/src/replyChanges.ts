import { ChunkStore } from './replyChunks';

// The records that changed between two snapshot replies, found in their
// bytes. A reply {"ok":{"table":[{record},...],...}} is split into its
// records, each by its id and its place in the bytes; a record whose bytes
// equal those of the record of the same id in the earlier reply is the same
// record. Only the records that changed are decoded and parsed; every other
// one is the object the page already holds for it. The result is the whole
// snapshot, equal to parsing the new reply whole.
//
// Anything outside that form (an error, white space between the parts, a
// member that is not a list of records with ids) is not split: the reply is
// then parsed whole.

// The records of one table: [start, end) of each in the bytes, and its id.
export interface ScannedTable {
  name: string;
  starts: Int32Array;
  ends: Int32Array;
  ids: Float64Array;
}

export interface ScannedReply {
  bytes: Uint8Array;
  tables: ScannedTable[];
}

// A table as it changed: for each record in the new order, the index of
// the earlier record it equals, or -1 for a record to parse from `texts`
// (in order). `kept` null: the table is the earlier one unchanged.
export interface TableChanges {
  name: string;
  kept: Int32Array | null;
  texts: string[];
}

export type ReplyChanges = TableChanges[];

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COLON = 0x3a;
const COMMA = 0x2c;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const MINUS = 0x2d;
const ZERO = 0x30;
const NINE = 0x39;
const PREFIX = [...'{"ok":{'].map((c) => c.charCodeAt(0));

// The end of the string that starts at `at` (its opening quote): the index
// after its closing quote, or -1.
function stringEnd(bytes: Uint8Array, at: number): number {
  for (let index = at + 1; index < bytes.length; index++) {
    const byte = bytes[index];
    if (byte === BACKSLASH) index++;
    else if (byte === QUOTE) return index + 1;
  }
  return -1;
}

// The end of the record (an object) that starts at `at`, and its member
// "id" when it is a plain integer; null when the bytes are not of that form.
function scanRecord(bytes: Uint8Array, at: number): { end: number; id: number } | null {
  let depth = 0;
  let id = NaN;
  let index = at;
  while (index < bytes.length) {
    const byte = bytes[index];
    if (byte === QUOTE) {
      const end = stringEnd(bytes, index);
      if (end < 0) return null;
      // A member name of the record itself: "id" followed by its value.
      if (depth === 1 && end - index === 4 && bytes[index + 1] === 0x69 && bytes[index + 2] === 0x64 && bytes[end] === COLON) {
        let digit = end + 1;
        const negative = bytes[digit] === MINUS;
        if (negative) digit++;
        let value = 0;
        const first = digit;
        while (digit < bytes.length && bytes[digit] >= ZERO && bytes[digit] <= NINE) value = value * 10 + (bytes[digit++] - ZERO);
        const next = bytes[digit];
        if (digit > first && (next === COMMA || next === CLOSE_OBJECT) && Number.isSafeInteger(value)) id = negative ? -value : value;
        index = digit;
        continue;
      }
      index = end;
      continue;
    }
    if (byte === OPEN_OBJECT || byte === OPEN_ARRAY) depth++;
    else if (byte === CLOSE_OBJECT || byte === CLOSE_ARRAY) {
      depth--;
      if (depth === 0) return byte === CLOSE_OBJECT && !Number.isNaN(id) ? { end: index + 1, id } : null;
    }
    index++;
  }
  return null;
}

// Splits a successful snapshot reply into its tables and records; null for
// any other reply.
export function scanReply(bytes: Uint8Array): ScannedReply | null {
  if (bytes.length < PREFIX.length + 2) return null;
  for (let index = 0; index < PREFIX.length; index++) if (bytes[index] !== PREFIX[index]) return null;
  const tables: ScannedTable[] = [];
  const names = new Set<string>();
  let index = PREFIX.length;
  if (bytes[index] === CLOSE_OBJECT) index++;
  else {
    for (;;) {
      if (bytes[index] !== QUOTE) return null;
      const nameEnd = stringEnd(bytes, index);
      if (nameEnd < 0 || bytes[nameEnd] !== COLON || bytes[nameEnd + 1] !== OPEN_ARRAY) return null;
      const name = JSON.parse(new TextDecoder().decode(bytes.subarray(index, nameEnd))) as string;
      if (names.has(name)) return null;
      names.add(name);
      index = nameEnd + 2;
      const starts: number[] = [];
      const ends: number[] = [];
      const ids: number[] = [];
      const seen = new Set<number>();
      if (bytes[index] === CLOSE_ARRAY) index++;
      else {
        for (;;) {
          if (bytes[index] !== OPEN_OBJECT) return null;
          const record = scanRecord(bytes, index);
          if (!record || seen.has(record.id)) return null;
          seen.add(record.id);
          starts.push(index);
          ends.push(record.end);
          ids.push(record.id);
          index = record.end;
          if (bytes[index] === COMMA) index++;
          else if (bytes[index] === CLOSE_ARRAY) {
            index++;
            break;
          } else return null;
        }
      }
      tables.push({ name, starts: Int32Array.from(starts), ends: Int32Array.from(ends), ids: Float64Array.from(ids) });
      if (bytes[index] === COMMA) index++;
      else if (bytes[index] === CLOSE_OBJECT) {
        index++;
        break;
      } else return null;
    }
  }
  return bytes[index] === CLOSE_OBJECT && index + 1 === bytes.length ? { bytes, tables } : null;
}

function sameBytes(a: Uint8Array, aStart: number, aEnd: number, b: Uint8Array, bStart: number, bEnd: number): boolean {
  if (aEnd - aStart !== bEnd - bStart) return false;
  for (let offset = 0; offset < aEnd - aStart; offset++) if (a[aStart + offset] !== b[bStart + offset]) return false;
  return true;
}

// The changes from `earlier` to `next`, table by table; null when the two
// do not hold the same tables in the same order.
export function replyChanges(earlier: ScannedReply, next: ScannedReply): ReplyChanges | null {
  if (earlier.tables.length !== next.tables.length) return null;
  const decoder = new TextDecoder();
  const changes: ReplyChanges = [];
  for (let table = 0; table < next.tables.length; table++) {
    const before = earlier.tables[table];
    const after = next.tables[table];
    if (before.name !== after.name) return null;
    const count = after.ids.length;
    const kept = new Int32Array(count);
    const texts: string[] = [];
    let unchanged = count === before.ids.length;
    let byId: Map<number, number> | null = null;
    for (let index = 0; index < count; index++) {
      // Records mostly stay where they were; the lookup by id is built only
      // when they moved (a new record comes first).
      let old = index < before.ids.length && before.ids[index] === after.ids[index] ? index : -1;
      if (old < 0) {
        if (!byId) {
          byId = new Map();
          for (let at = 0; at < before.ids.length; at++) byId.set(before.ids[at], at);
        }
        old = byId.get(after.ids[index]) ?? -1;
      }
      if (old >= 0 && !sameBytes(earlier.bytes, before.starts[old], before.ends[old], next.bytes, after.starts[index], after.ends[index])) old = -1;
      if (old < 0) texts.push(decoder.decode(next.bytes.subarray(after.starts[index], after.ends[index])));
      kept[index] = old;
      if (old !== index) unchanged = false;
    }
    changes.push({ name: after.name, kept: unchanged ? null : kept, texts });
  }
  return changes;
}

// The new snapshot: the earlier one's records where they were kept, the
// changed ones parsed. Tables that did not change are the earlier arrays, and
// when none changed the snapshot is the earlier one itself. Null when the
// earlier snapshot does not have the tables the changes refer to.
export function applyChanges<T extends object>(earlier: T, changes: ReplyChanges): T | null {
  const tables = earlier as unknown as Record<string, unknown>;
  if (Object.keys(tables).length !== changes.length) return null;
  const next: Record<string, unknown> = {};
  let unchanged = true;
  for (const { name, kept, texts } of changes) {
    const rows = Object.hasOwn(tables, name) ? tables[name] : undefined;
    if (!Array.isArray(rows)) return null;
    if (!kept) {
      next[name] = rows;
      continue;
    }
    unchanged = false;
    const made = new Array<unknown>(kept.length);
    let text = 0;
    for (let index = 0; index < kept.length; index++) {
      const old = kept[index];
      if (old >= rows.length) return null;
      made[index] = old >= 0 ? rows[old] : JSON.parse(texts[text++]);
    }
    next[name] = made;
  }
  return unchanged ? earlier : (next as T);
}

// What the page is told of a reply it handed over: its changes against the
// reply numbered `base`, or, when they cannot be told, its text; and for a
// reply handed over in chunks, the tags of the chunks now held (`held`, what
// the next request names). `missing`: the answer was malformed or referred
// to a chunk not held.
export type TakenReply =
  | ({ generation: number; held?: ArrayBuffer | null } & ({ changes: ReplyChanges } | { text: string }))
  | { generation: number; missing: true };

// Holds the last snapshot handed over (its bytes and their split, and its
// chunks where it came in chunks), numbered by the page, to tell the next
// reply's changes against it. Only a snapshot that splits into its records
// is held: an error reply, or anything else, leaves the last one held, so
// that the next snapshot is told against it and carries only what changed.
// It runs in a worker, off the page's thread, where one can be started, and
// in the page otherwise.
export class ReplyHolder {
  private held: { generation: number; scan: ScannedReply } | null = null;
  private readonly chunks = new ChunkStore();

  // `bytes`: the reply, or with `chunked` the window's answer that lists its
  // chunks.
  take(generation: number, base: number | null, bytes: ArrayBuffer, chunked = false): TakenReply {
    const assembled = chunked ? this.chunks.assemble(bytes) : null;
    if (chunked && !assembled) return { generation, missing: true };
    const reply = assembled ? assembled.bytes : bytes;
    const scan = scanReply(new Uint8Array(reply));
    const earlier = this.held;
    const changes = scan && earlier && earlier.generation === base ? replyChanges(earlier.scan, scan) : null;
    if (scan) {
      this.held = { generation, scan };
      if (assembled) this.chunks.keep(assembled);
    }
    const told = changes ? { generation, changes } : { generation, text: new TextDecoder().decode(reply) };
    return chunked ? { ...told, held: this.chunks.tags() } : told;
  }
}

// Where the worker's side meets the page: the worker's own scope, or a fake
// one in a test.
export interface ReplyPort {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

// A reply handed to the holder: its number, the number of the reply the
// page's records come from, its bytes and their form.
export interface HandedReply {
  generation: number;
  base: number | null;
  bytes: ArrayBuffer;
  chunked: boolean;
}

// The worker's side: answers each reply handed over on `port` with what a
// holder of its own tells of it, in the order handed.
export function serveReplies(port: ReplyPort): void {
  const holder = new ReplyHolder();
  port.onmessage = (event: MessageEvent) => {
    const { generation, base, bytes, chunked } = event.data as HandedReply;
    const taken = holder.take(generation, base, bytes, chunked);
    const transfer: Transferable[] = 'changes' in taken ? taken.changes.flatMap((table) => (table.kept ? [table.kept.buffer] : [])) : [];
    port.postMessage(taken, transfer);
  };
}
