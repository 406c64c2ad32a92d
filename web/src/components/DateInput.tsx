// A date input that reads as empty when it is: over an empty input stands the
// date's pattern in the muted text colour ("mm/dd/yyyy" in the order of the
// interface's locale), where WebKitGTK would draw today's date as if it were
// set. Controlled (`value`) or not (`defaultValue`), like the input itself.
import { useLayoutEffect, useRef, useState, type InputHTMLAttributes } from 'react';
import './DateInput.css';

const patternParts: Record<string, string> = { day: 'dd', month: 'mm', year: 'yyyy' };

// The short date pattern of the locale, for example mm/dd/yyyy or dd.mm.yyyy.
export function datePattern(locale?: string): string {
  return new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric' })
    .formatToParts(new Date(2001, 10, 22))
    .map((part) => patternParts[part.type] ?? part.value)
    .join('');
}

// The last date a date field takes unless given an earlier `max`: the field
// itself would take years of up to six digits, which no date of the native
// side has.
export const latestDate = '9999-12-31';

export function DateInput({ onChange, max = latestDate, ...input }: Omit<InputHTMLAttributes<HTMLInputElement>, 'type'>) {
  const [typed, setTyped] = useState(() => String(input.defaultValue ?? ''));
  const empty = (input.value === undefined ? typed : String(input.value)) === '';
  const field = useRef<HTMLInputElement>(null);

  // The pattern starts where the input's text does.
  useLayoutEffect(() => {
    const element = field.current;
    if (!element?.parentElement) return;
    const style = getComputedStyle(element);
    const left = parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
    element.parentElement.style.setProperty('--date-pattern-left', `${left}px`);
  }, []);

  // The pattern is the wrapper's generated content, so that it is no part of
  // the label's text.
  return (
    <span className="date-input" data-pattern={datePattern()} data-empty={empty ? '' : undefined}>
      <input
        ref={field}
        {...input}
        type="date"
        max={max}
        onChange={(event) => {
          setTyped(event.currentTarget.value);
          onChange?.(event);
        }}
      />
    </span>
  );
}
