import { useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { translate } from '../i18n';
import { Icon } from './Icon';
import { giveTypedAhead } from './typeAhead';
import './CrmDialog.css';

// Where a dialog starts: the field its content marks with `data-autofocus`
// (a form's first field), else its first action; never the close button.
// With neither, the dialog itself, so that no key lands on a control.
function startingPoint(dialog: HTMLDialogElement): HTMLElement {
  const place =
    dialog.querySelector<HTMLElement>('[data-autofocus]') ??
    Array.from(dialog.querySelectorAll<HTMLElement>('button, a[href]')).find(
      (control) => !control.closest('dialog > header') && !control.matches(':disabled'),
    );
  if (place) return place;
  dialog.tabIndex = -1;
  return dialog;
}

// The part of a dialog's box that its content shows in: below its header
// and above its footer where these stay stuck over the scrolling content.
// Null for a dialog without them.
function openView(dialog: HTMLDialogElement): { top: number; bottom: number } | null {
  const box = dialog.getBoundingClientRect();
  const view = { top: box.top, bottom: box.bottom };
  let stuck = false;
  for (const edge of dialog.querySelectorAll<HTMLElement>(':scope > header, footer')) {
    if (getComputedStyle(edge).position !== 'sticky') continue;
    stuck = true;
    const edgeBox = edge.getBoundingClientRect();
    if (edge.tagName === 'HEADER') view.top = Math.max(view.top, edgeBox.bottom);
    else view.bottom = Math.min(view.bottom, edgeBox.top);
  }
  return stuck ? view : null;
}

// Scrolls a focused field out from under the dialog's stuck header or
// footer. The dialog's scroll padding does that in Chromium; WebKitGTK
// scrolls a focused field only when it lies outside the dialog's box, and
// leaves one that the footer covers where it is.
function keepClear(dialog: HTMLDialogElement, field: Element) {
  if (field === dialog || field.closest('dialog > header, footer')) return;
  const view = openView(dialog);
  if (!view) return;
  const box = field.getBoundingClientRect();
  const gap = 12;
  if (box.bottom > view.bottom) {
    // Down until its bottom clears the footer, but never its top past the header.
    const down = Math.min(box.bottom - view.bottom + gap, box.top - view.top - gap);
    if (down > 0) dialog.scrollTop += down;
  } else if (box.top < view.top) {
    dialog.scrollTop -= view.top - box.top + gap;
  }
}

export function CrmDialog({
  title,
  close,
  wide = false,
  children,
}: {
  title: string;
  close: () => void;
  wide?: boolean;
  children?: ReactNode;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const heading = useId();

  // Opened and focused in the commit that draws the dialog, so that no key
  // that the page takes after it goes elsewhere, however the dialog came.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    // showModal() focuses the first focusable element, the Close button.
    // React's autoFocus fires while the dialog is still closed and is lost.
    // The view stays at the dialog's top when the place is further down.
    const start = startingPoint(dialog);
    start.focus({ preventScroll: true });
    giveTypedAhead(start);
    return () => {
      if (dialog.open) dialog.close();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={wide ? 'crm-dialog wide' : 'crm-dialog'}
      aria-labelledby={heading}
      onFocus={(event) => {
        // After the engine's own scrolling to the focused field.
        const field = event.target;
        const dialog = event.currentTarget;
        requestAnimationFrame(() => {
          if (document.activeElement === field) keepClear(dialog, field);
        });
      }}
      onCancel={(event) => {
        // Escape: the caller decides what closing means.
        event.preventDefault();
        close();
      }}
      onKeyDown={(event) => {
        // A search field takes Escape for itself: it empties the field (in
        // WebKitGTK even when empty), and the dialog would stay open. Escape
        // that no control inside has used closes the dialog from any field.
        const target = event.target;
        if (event.key === 'Escape' && !event.defaultPrevented && target instanceof HTMLInputElement && target.type === 'search') {
          event.preventDefault();
          close();
        }
      }}
    >
      <header>
        <h2 id={heading}>{translate(title)}</h2>
        <button type="button" className="icon-button" aria-label={translate('Close')} title={translate('Close')} onClick={close}>
          <Icon name="close" size={17} />
        </button>
      </header>
      {children}
    </dialog>
  );
}
