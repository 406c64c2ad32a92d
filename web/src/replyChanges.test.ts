import { describe, expect, it } from 'vitest';
import { applyChanges, ReplyHolder, replyChanges, scanReply, type TakenReply } from './replyChanges';
import { chunkAnswer, chunkNames } from './replyChunks.fixture';

const encode = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
const reply = (snapshot: object) => encode({ ok: snapshot });
type Tables = Record<string, Record<string, unknown>[]>;

// The snapshot the page would hold after `earlier` and then `next`, told by
// changes, and the objects of `held` (the earlier snapshot) that it kept.
function across(earlier: Tables, next: Tables) {
  const before = scanReply(reply(earlier))!;
  const after = scanReply(reply(next))!;
  const changes = replyChanges(before, after)!;
  const held = JSON.parse(JSON.stringify(earlier)) as Tables;
  const made = applyChanges(held, changes) as Tables;
  return { held, made };
}

const lead = (id: number, name = `Lead ${id}`, extra: object = {}) => ({ company_name: `Co ${id}`, id, name, status: 'New', ...extra });
const leads = (...ids: number[]) => ids.map((id) => lead(id));
// Texts that a plain search for quotes, braces or "id" would misread.
const tricky = 'a "quoted" {brace} [bracket] \\ back\\"slash, \u00e9 \u{1f600} "id":7 }';

describe('the changes between two snapshot replies', () => {
  it.each<[string, Tables, Tables]>([
    ['one record changed in the middle', { leads: leads(3, 2, 1) }, { leads: [lead(3), lead(2, 'Renamed'), lead(1)] }],
    ['a new record first', { leads: leads(2, 1) }, { leads: leads(3, 2, 1) }],
    ['a record gone', { leads: leads(3, 2, 1) }, { leads: leads(3, 1) }],
    ['records in another order', { leads: leads(3, 2, 1) }, { leads: leads(1, 3, 2) }],
    ['a table emptied and one filled', { leads: leads(2, 1), deals: [] }, { leads: [], deals: [{ id: 9, name: 'Fleet', stage: 'Won' }] }],
    [
      'texts with quotes, braces, escapes and other scripts',
      { leads: [lead(2, tricky), lead(1, 'plain')] },
      { leads: [lead(2, tricky), lead(1, `${tricky}!`)] },
    ],
    [
      'an id nested inside a record (quotation lines)',
      { quotes: [{ id: 5, items: [{ id: 1, qty: 2 }], total: 10 }, { id: 4, items: [{ id: 1 }], total: 3 }] },
      { quotes: [{ id: 5, items: [{ id: 2, qty: 2 }], total: 10 }, { id: 4, items: [{ id: 1 }], total: 3 }] },
    ],
    ['null, numbers and nested values changed', { leads: [lead(1, 'x', { contact: null, value: -12, tags: ['a'] })] }, { leads: [lead(1, 'x', { contact: 4, value: -13, tags: ['a', 'b'] })] }],
  ])('%s: the snapshot equals the new reply, and only unchanged records keep their objects', (_name, earlier, next) => {
    const { held, made } = across(earlier, next);
    expect(made).toEqual(next);
    expect(Object.keys(made)).toEqual(Object.keys(next));
    for (const [table, rows] of Object.entries(made)) {
      rows.forEach((row, index) => {
        const before = held[table].find((old) => old.id === row.id);
        const same = JSON.stringify(before) === JSON.stringify(next[table][index]);
        expect(row === before, `${table} ${String(row.id)}`).toBe(same);
      });
    }
  });

  it('keeps the arrays of unchanged tables, and the earlier snapshot itself when nothing changed', () => {
    const earlier = { contacts: leads(2, 1), leads: leads(4, 3) };
    const { held, made } = across(earlier, { contacts: leads(2, 1), leads: [lead(4), lead(3, 'New name')] });
    expect(made.contacts).toBe(held.contacts);
    expect(made.leads).not.toBe(held.leads);
    const same = across(earlier, earlier);
    expect(same.made).toBe(same.held);
  });

  it.each([
    ['an error', '{"err":"Workspace is unavailable."}'],
    ['white space between the parts', '{"ok": {"leads":[{"id":1}]}}'],
    ['a record without an id', '{"ok":{"leads":[{"name":"x"}]}}'],
    ['an id that is not an integer', '{"ok":{"leads":[{"id":1.5}]}}'],
    ['two records of one id', '{"ok":{"leads":[{"id":1},{"id":1}]}}'],
    ['a member that is not a list of records', '{"ok":{"leads":[1,2]}}'],
    ['a member that is not a list', '{"ok":{"leads":{"id":1}}}'],
    ['a cut reply', '{"ok":{"leads":[{"id":1,"name":"a}'],
    ['more after the reply', '{"ok":{"leads":[{"id":1}]}}x'],
  ])('does not split %s', (_name, text) => {
    expect(scanReply(new TextEncoder().encode(text))).toBeNull();
  });

  it('tells nothing across replies of different tables, nor onto a snapshot without them', () => {
    const a = scanReply(reply({ leads: leads(1) }))!;
    const b = scanReply(reply({ contacts: leads(1) }))!;
    expect(replyChanges(a, b)).toBeNull();
    expect(applyChanges({ contacts: [] }, replyChanges(a, scanReply(reply({ leads: leads(2, 1) }))!)!)).toBeNull();
  });
});

describe('the reply holder', () => {
  const bytes = (snapshot: Tables) => reply(snapshot).buffer as ArrayBuffer;
  const failure = () => new TextEncoder().encode('{"err":"No."}').buffer as ArrayBuffer;
  const texts = (taken: TakenReply) => ('changes' in taken ? taken.changes.flatMap((table) => table.texts) : taken);

  it('tells changes only against the reply numbered as the page says, else gives the text', () => {
    const holder = new ReplyHolder();
    const first = { leads: leads(2, 1) };
    expect(holder.take(1, null, bytes(first))).toEqual({ generation: 1, text: JSON.stringify({ ok: first }) });
    expect(texts(holder.take(2, 1, bytes({ leads: leads(3, 2, 1) })))).toEqual([JSON.stringify(lead(3))]);
    // The page did not take reply 2: a reply against 1 is given whole.
    expect(holder.take(3, 1, bytes({ leads: leads(3, 2, 1) }))).toEqual({ generation: 3, text: JSON.stringify({ ok: { leads: leads(3, 2, 1) } }) });
  });

  it('keeps the last snapshot through an error reply, so that the next is told against it', () => {
    const holder = new ReplyHolder();
    holder.take(1, null, bytes({ leads: leads(2, 1) }));
    expect(holder.take(2, 1, failure())).toEqual({ generation: 2, text: '{"err":"No."}' });
    expect(texts(holder.take(3, 1, bytes({ leads: leads(3, 2, 1) })))).toEqual([JSON.stringify(lead(3))]);
  });

  it('in chunks: names the chunks held after each reply, and an error answer leaves them held', () => {
    const holder = new ReplyHolder();
    const first = holder.take(1, null, chunkAnswer(['a', '{"ok":{"leads":['], ['b', `${JSON.stringify(lead(1))}]}}`]), true);
    expect('held' in first && chunkNames(first.held)).toEqual(['a', 'b']);
    const failed = holder.take(2, 1, chunkAnswer(['e', '{"err":"No."}']), true);
    expect(failed).toEqual({ generation: 2, text: '{"err":"No."}', held: expect.any(ArrayBuffer) });
    expect('held' in failed && chunkNames(failed.held)).toEqual(['a', 'b']);
    // The next snapshot carries only its new chunk.
    const next = holder.take(3, 1, chunkAnswer(['a'], ['c', `${JSON.stringify(lead(2))},${JSON.stringify(lead(1))}]}}`]), true);
    expect(texts(next)).toEqual([JSON.stringify(lead(2))]);
    expect('held' in next && chunkNames(next.held)).toEqual(['a', 'c']);
    expect(holder.take(4, 3, chunkAnswer(['b']), true)).toEqual({ generation: 4, missing: true });
  });
});
