// Characters typed right after a press that opens a dialog, kept for the
// dialog's first field. WebKitGTK hands key events to the page through a
// queue of their own, apart from the mouse's: while the page is busy, a key
// typed just after a click can reach the page before that click (even
// before its press) and go to what has the focus then, the pressed button
// or the page itself, where it does nothing. Each event keeps the time it
// was typed at, so the keys typed after the press are told apart from those
// typed before, whatever order they arrive in.

interface Typed {
  text: string;
  at: number;
}

// The characters that reached an element that takes no text, oldest first,
// at most `kept` of them.
let typed: Typed[] = [];
const kept = 64;
// The time of the press whose click has not yet been handled, if any.
let pressAt: number | null = null;

// Whether the element takes typed text (or keys of its own) itself.
export function takesKeys(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'color', 'range'].includes(target.type);
}

// A field that typed text is inserted into: a text area or a text input.
function textField(element: Element): element is HTMLInputElement | HTMLTextAreaElement {
  return (
    element instanceof HTMLTextAreaElement ||
    (element instanceof HTMLInputElement && ['text', 'search', 'email', 'tel', 'url', 'password'].includes(element.type))
  );
}

function onKey(event: KeyboardEvent) {
  // One character, typed without a shortcut modifier, that nothing takes.
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
  if (Array.from(event.key).length !== 1 || takesKeys(event.target)) return;
  typed.push({ text: event.key, at: event.timeStamp });
  if (typed.length > kept) typed.shift();
}

function onPress(event: MouseEvent) {
  pressAt = event.timeStamp;
  typed = typed.filter((key) => key.at >= event.timeStamp);
}

function onRelease() {
  // The click follows its release in the same task: the press ends after it.
  window.setTimeout(() => {
    pressAt = null;
    typed = [];
  }, 0);
}

// Listens on the document from now until the returned function is called.
export function keepTypedAhead(): () => void {
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('mousedown', onPress, true);
  document.addEventListener('mouseup', onRelease, true);
  return () => {
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('mousedown', onPress, true);
    document.removeEventListener('mouseup', onRelease, true);
    typed = [];
    pressAt = null;
  };
}

// Puts into `field`, when it is a text field, what was typed since the press
// that is being handled, in the order it was typed; the caller has just
// given it the focus. Outside a press, or for another kind of field, nothing
// is put anywhere. Either way what was kept is forgotten.
export function giveTypedAhead(field: Element) {
  const since = pressAt;
  const keys = typed;
  typed = [];
  if (since === null || !textField(field) || field.readOnly || field.disabled) return;
  const text = keys
    .filter((key) => key.at >= since)
    .sort((a, b) => a.at - b.at)
    .map((key) => key.text)
    .join('');
  // Inserted as typing inserts, so that the field's input event follows.
  if (text && document.activeElement === field) document.execCommand('insertText', false, text);
}
