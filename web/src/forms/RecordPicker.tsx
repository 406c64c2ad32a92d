import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { pickerMatches } from '../search';
import { detailLine, text, type PickerRow } from './rules';
import './forms.css';

// The first control after `node` that the Tab key would reach and that takes
// input (read-only fields are passed over), within the form or dialog.
function controlAfter(node: HTMLElement): HTMLElement | undefined {
  const scope = node.closest('form, dialog') ?? node.ownerDocument.body;
  return Array.from(scope.querySelectorAll<HTMLElement>('input, select, textarea, button, [tabindex]')).find(
    (control) =>
      !node.contains(control) &&
      node.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING &&
      control.tabIndex >= 0 &&
      !control.matches(':disabled, [readonly]') &&
      control.getClientRects().length > 0,
  );
}

// The elements a picker is drawn with. "box": a titled box (the label in a
// `strong`) holding the picked row or the search and its results, names in
// `b` and the no-match text in a `small`. "bare": no title, for a picker that
// its section heads; the picked row alone in `div.activity-selected`, else the
// search and its results in `div.activity-record-search`, names in `strong`
// and the no-match text in a `p`.
const looks = {
  box: { picked: 'lead-picked', results: 'lead-picker-results', Name: 'b', Empty: 'small' },
  bare: { picked: 'activity-selected', results: 'activity-results', Name: 'strong', Empty: 'p' },
} as const;

// Search-and-pick box over records. Enter picks the first result and Escape
// closes the list; after a pick the focus moves on to the next field, after
// "Change" back to the search.
export function RecordPicker<T extends PickerRow>({
  label,
  items,
  selected,
  onPick,
  locked = false,
  placeholder,
  empty = 'No match. Enter the details below to create a new record.',
  alwaysOpen = false,
  searchLabel,
  detail = (row) => detailLine(row, { firstOnly: true }),
  pickedDetail = detail,
  startHere = false,
  look = 'box',
}: {
  label: string;
  items: readonly T[];
  selected: T | null | undefined;
  onPick: (row: T | null) => void;
  locked?: boolean;
  placeholder?: string;
  empty?: string;
  alwaysOpen?: boolean;
  searchLabel?: string;
  // The line under a result's name, and under the picked row's.
  detail?: (row: T) => string;
  pickedDetail?: (row: T) => string;
  // The search is where the dialog around it starts.
  startHere?: boolean;
  look?: keyof typeof looks;
}) {
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useId();
  // Where the focus goes once the pick or its clearing is drawn.
  const focusNext = useRef<'after' | 'search' | null>(null);
  const lowered = label.toLocaleLowerCase();
  const listShown = open || alwaysOpen;
  const results = listShown ? pickerMatches(items, search) : [];
  const { Name, Empty, ...classes } = looks[look];
  const bare = look === 'bare';

  useLayoutEffect(() => {
    const wanted = focusNext.current;
    focusNext.current = null;
    if (wanted === 'after' && selected && root.current) controlAfter(root.current)?.focus();
    else if (wanted === 'search') input.current?.focus();
  }, [selected]);

  const pick = (row: T) => {
    setSearch('');
    setOpen(false);
    focusNext.current = 'after';
    onPick(row);
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      // Never the form's submission.
      event.preventDefault();
      const first = pickerMatches(items, search)[0];
      if (first) pick(first);
    } else if (event.key === 'Escape' && open && !alwaysOpen) {
      // Closes the list only, not the dialog around it.
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
    }
  };

  const picked = selected && (
    <div ref={bare ? root : undefined} className={classes.picked}>
      <span>
        <Name>{text(selected, 'name')}</Name>
        <small>{pickedDetail(selected)}</small>
      </span>
      {!locked && (
        <button
          type="button"
          onClick={() => {
            setSearch('');
            focusNext.current = 'search';
            onPick(null);
          }}
        >
          Change
        </button>
      )}
    </div>
  );

  const searching = (
    <>
      <input
        ref={input}
        type="search"
        // A search that opens a list of results below it.
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={listShown}
        aria-controls={listShown ? list : undefined}
        data-autofocus={startHere ? '' : undefined}
        aria-label={searchLabel ?? `Search ${lowered}`}
        placeholder={placeholder ?? `Search ${lowered} by name, email or phone`}
        value={search}
        onFocus={() => setOpen(true)}
        onChange={(event) => {
          setSearch(event.target.value);
          setOpen(true);
        }}
        onKeyDown={onKey}
      />
      {listShown && (
        <div id={list} className={classes.results} role="listbox" aria-label={`${label} matches`}>
          {results.map((row) => (
            <button key={row.id} type="button" role="option" aria-selected="false" onClick={() => pick(row)}>
              <Name>{text(row, 'name')}</Name>
              <small>{detail(row)}</small>
            </button>
          ))}
          {results.length === 0 && <Empty>{empty}</Empty>}
        </div>
      )}
    </>
  );

  if (bare) {
    return (
      picked || (
        <div ref={root} className="activity-record-search">
          {searching}
        </div>
      )
    );
  }
  return (
    <div ref={root} className={selected ? 'lead-picker is-selected' : 'lead-picker'}>
      <strong>{label}</strong>
      {picked || searching}
    </div>
  );
}
