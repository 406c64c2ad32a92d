import { useState } from 'react';
import { pickerMatches } from '../search';
import { rowDetail, text, type Row } from './rules';

// Search-and-pick box over contact or company rows.
export function RecordPicker({
  label,
  items,
  selected,
  onPick,
  locked = false,
  placeholder,
  empty = 'No match. Enter the details below to create a new record.',
  alwaysOpen = false,
  searchLabel,
}: {
  label: string;
  items: Row[];
  selected: Row | null | undefined;
  onPick: (row: Row | null) => void;
  locked?: boolean;
  placeholder?: string;
  empty?: string;
  alwaysOpen?: boolean;
  searchLabel?: string;
}) {
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState(false);
  const lowered = label.toLocaleLowerCase();
  const results = open || alwaysOpen ? pickerMatches(items, search) : [];
  return (
    <div className={selected ? 'lead-picker is-selected' : 'lead-picker'}>
      <strong>{label}</strong>
      {selected ? (
        <div className="lead-picked">
          <span>
            <b>{text(selected, 'name')}</b>
            <small>{rowDetail(selected)}</small>
          </span>
          {!locked && (
            <button
              type="button"
              onClick={() => {
                setSearch('');
                onPick(null);
              }}
            >
              Change
            </button>
          )}
        </div>
      ) : (
        <>
          <input
            type="search"
            aria-label={searchLabel ?? `Search ${lowered}`}
            placeholder={placeholder ?? `Search ${lowered} by name, email or phone`}
            value={search}
            onFocus={() => setOpen(true)}
            onChange={(event) => {
              setSearch(event.target.value);
              setOpen(true);
            }}
          />
          {(open || alwaysOpen) && (
            <div className="lead-picker-results" role="listbox" aria-label={`${label} matches`}>
              {results.map((row) => (
                <button
                  key={row.id}
                  type="button"
                  role="option"
                  aria-selected="false"
                  onClick={() => {
                    setSearch('');
                    setOpen(false);
                    onPick(row);
                  }}
                >
                  <b>{text(row, 'name')}</b>
                  <small>{rowDetail(row)}</small>
                </button>
              ))}
              {results.length === 0 && <small>{empty}</small>}
            </div>
          )}
        </>
      )}
    </div>
  );
}
