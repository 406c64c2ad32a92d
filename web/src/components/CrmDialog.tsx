import { useEffect, useRef, type ReactNode } from 'react';
import { translate } from '../i18n';
import { Icon } from './Icon';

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

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    // showModal() focuses the first focusable element, the Close button.
    // A form names the field to start in with `data-autofocus` (React's
    // autoFocus fires while the dialog is still closed and is lost).
    dialog.querySelector<HTMLElement>('[data-autofocus]')?.focus();
    return () => {
      if (dialog.open) dialog.close();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={wide ? 'crm-dialog wide' : 'crm-dialog'}
      onCancel={(event) => {
        // Escape: the caller decides what closing means.
        event.preventDefault();
        close();
      }}
    >
      <header>
        <h2>{translate(title)}</h2>
        <button type="button" className="icon-button" aria-label={translate('Close')} title={translate('Close')} onClick={close}>
          <Icon name="close" size={17} />
        </button>
      </header>
      {children}
    </dialog>
  );
}
