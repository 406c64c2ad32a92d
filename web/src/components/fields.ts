// Field descriptors and the pure rules of the field form.
import { searchFold } from '../search';

export type FieldOption = string | [string, string];

export interface Field {
  key: string;
  label: string;
  type?: string;
  options?: FieldOption[];
  searchable?: boolean;
  initial?: string | number;
  required?: boolean;
  min?: string | number;
  max?: string | number;
  step?: string | number;
}

export function optionPair(option: FieldOption): [string, string] {
  return typeof option === 'string' ? [option, option] : option;
}

// The options a searchable select shows for `search`: every option while the
// search is empty; otherwise the empty choice, the selected one, and those
// whose label contains the search text, ignoring case.
export function filterOptions(options: FieldOption[], search: string, selected: string): Array<[string, string]> {
  const needle = searchFold(search);
  return options
    .map(optionPair)
    .filter(([value, label]) => !search || !value || value === selected || searchFold(label).includes(needle));
}

// The form's values: one member per named control, each the control's text.
export function collectValues(form: HTMLFormElement): Record<string, string> {
  const values: Record<string, string> = {};
  for (const element of Array.from(form.elements)) {
    const control = element as HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
    if (!control.name || !('value' in control)) continue;
    if (control instanceof HTMLButtonElement) continue;
    Object.defineProperty(values, control.name, { value: control.value, enumerable: true, writable: true, configurable: true });
  }
  return values;
}
