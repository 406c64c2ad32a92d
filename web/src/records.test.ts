import { describe, expect, it } from 'vitest';
import { emptySnapshot, sameValue, shareSnapshot, type Snapshot } from './records';

// A workspace as the snapshot command sends it, read afresh each time (new
// objects throughout, as JSON.parse gives them).
const workspace = (edit: (data: Snapshot) => void = () => undefined): Snapshot => {
  const data: Snapshot = JSON.parse(
    JSON.stringify({
      ...emptySnapshot,
      leads: [
        { id: 3, name: 'Harbour Foods', status: 'New', owner: 'Ann', contact: null },
        { id: 2, name: 'Blue Fleet', status: 'Qualified', owner: 'Ann', contact: 7 },
        { id: 1, name: 'Cedar Mill', status: 'New', owner: 'Bob', contact: null },
      ],
      contacts: [{ id: 7, name: 'Ravi', company: null }],
      quotes: [{ id: 4, deal: 1, number: 1, revision: 1, valid: '2099-01-01', accepted: null, items: [{ name: 'Crate', quantity: 2 }] }],
    }),
  );
  edit(data);
  return data;
};

describe('sharing a refreshed snapshot with the one shown', () => {
  it('hands back the shown snapshot itself when nothing changed', () => {
    const shown = workspace();
    const next = workspace();
    expect(next).not.toBe(shown);
    expect(shareSnapshot(shown, next)).toBe(shown);
  });

  it.each([
    { change: 'a field of one lead', edit: (d: Snapshot) => void (d.leads[1].status = 'Won'), changed: [2] },
    { change: 'a field that became null', edit: (d: Snapshot) => void (d.leads[1].contact = null), changed: [2] },
    { change: 'a field added to one lead', edit: (d: Snapshot) => void (d.leads[2].notes = ''), changed: [1] },
    { change: 'a new lead first, the others moved down', edit: (d: Snapshot) => void d.leads.unshift({ id: 9, name: 'New' }), changed: [9] },
    { change: 'a lead removed', edit: (d: Snapshot) => void d.leads.splice(1, 1), changed: [] },
  ])('keeps every other lead and table when $change', ({ edit, changed }) => {
    const shown = workspace();
    const next = shareSnapshot(shown, workspace(edit));
    expect(next).not.toBe(shown);
    expect(next.leads).not.toBe(shown.leads);
    expect(next).toEqual(workspace(edit));
    for (const lead of next.leads) {
      const before = shown.leads.find((row) => row.id === lead.id);
      if (changed.includes(lead.id)) expect(lead).not.toBe(before);
      else expect(lead).toBe(before);
    }
    expect(next.contacts).toBe(shown.contacts);
    expect(next.quotes).toBe(shown.quotes);
  });

  it('compares nested values (quotation lines) by content', () => {
    const shown = workspace();
    expect(shareSnapshot(shown, workspace()).quotes[0]).toBe(shown.quotes[0]);
    const edited = shareSnapshot(shown, workspace((d) => void ((d.quotes[0].items as { quantity: number }[])[0].quantity = 3)));
    expect(edited.quotes[0]).not.toBe(shown.quotes[0]);
    expect(edited.leads).toBe(shown.leads);
  });

  it.each([
    [{ a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: null }, false],
    [{ a: null }, { b: null }, false],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    [{ a: '1' }, { a: 1 }, false],
    [null, {}, false],
  ])('sameValue(%j, %j) is %s', (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });
});
