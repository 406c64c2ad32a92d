import { describe, expect, it } from 'vitest';
import { pageForKey } from './navigation';

const plain = document.createElement('div');
const input = document.createElement('input');
const textarea = document.createElement('textarea');
const select = document.createElement('select');
const editor = document.createElement('div');
editor.setAttribute('contenteditable', 'true');
const insideEditor = document.createElement('span');
editor.appendChild(insideEditor);

const key = (k: string, extra: Partial<{ altKey: boolean; ctrlKey: boolean; metaKey: boolean; target: EventTarget }> = {}) => ({
  key: k,
  altKey: true,
  ctrlKey: false,
  metaKey: false,
  target: plain as EventTarget,
  ...extra,
});

describe('page keys', () => {
  it.each([
    ['Alt+1', key('1'), false, 'My Day'],
    ['Alt+3', key('3'), false, 'Pipeline'],
    ['Alt+9', key('9'), false, 'Reports'],
    ['Alt+0', key('0'), false, null],
    ['Alt+a', key('a'), false, null],
    ['Alt+F1', key('F1'), false, null],
    ['3 without Alt', key('3', { altKey: false }), false, null],
    ['Ctrl+Alt+3', key('3', { ctrlKey: true }), false, null],
    ['Meta+Alt+3', key('3', { metaKey: true }), false, null],
    ['Alt+3 during the tour', key('3'), true, null],
    ['Alt+3 in an input', key('3', { target: input }), false, null],
    ['Alt+3 in a text area', key('3', { target: textarea }), false, null],
    ['Alt+3 in a select', key('3', { target: select }), false, null],
    ['Alt+3 inside content-editable', key('3', { target: insideEditor }), false, null],
  ])('%s', (_name, event, tour, page) => {
    expect(pageForKey(event, tour)).toBe(page);
  });

});
