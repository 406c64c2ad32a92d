import type { ReactNode } from 'react';
import { translate } from '../i18n';
import './FormField.css';

// What every record form is given to save: `CrmShell`'s save, which sends
// `change` with the action and the input and resolves with the saved id.
export type SaveRecord = (action: string, input: Record<string, unknown>) => Promise<number>;

// The longest text a form's text field takes.
export const textLimit = 2000;

// Brings a field into view, centred (the layout engine may lack it).
export function reveal(element: Element | null | undefined) {
  if (element && typeof (element as HTMLElement).scrollIntoView === 'function') {
    (element as HTMLElement).scrollIntoView({ block: 'center' });
  }
}

// A labelled field: the label's text, the control, and the line that holds
// the field's message.
export function FormField({ label, error, wide, children }: { label: string; error?: string; wide?: boolean; children: ReactNode }) {
  return (
    <label className={wide ? 'form-field span-two' : 'form-field'}>
      <span>{translate(label)}</span>
      {children}
      <small className="lead-field-error">{error ?? ''}</small>
    </label>
  );
}
