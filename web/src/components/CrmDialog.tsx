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
