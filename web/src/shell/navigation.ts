// The keys that select the pages of the workspace.
import { pageList, type PageId } from './pages';

export interface PageKey {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as HTMLElement;
  if (['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName)) return true;
  return element.isContentEditable || element.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

// The page that a key press selects, or null. Alt and a digit from 1 to 9
// (never with Ctrl or Meta, never while typing in a field or during a tour).
export function pageForKey(event: PageKey, tourRunning: boolean): PageId | null {
  if (!event.altKey || event.ctrlKey || event.metaKey || tourRunning || isEditable(event.target)) return null;
  if (!/^[0-9]$/.test(event.key)) return null;
  const position = Number(event.key) - 1;
  return position >= 0 && position < pageList.length ? pageList[position].id : null;
}
