// The list pages: a search bar and one table of records (for the pipeline a
// board of stage lanes or a table).
import {
  memo,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type RefObject,
  type ReactNode,
} from 'react';
import { DataTable, type TableRow } from '../components/DataTable';
import { Icon } from '../components/Icon';
import { translate } from '../i18n';
import {
  activityLink,
  dealStages,
  formatMoney,
  localDate,
  quoteNumber,
  type Account,
  type DealRow,
  type EditorRequest,
  type QuoteRow,
  type RecordLink,
  type Snapshot,
} from '../records';
import type { PageId } from '../shell/pages';
import {
  activityStatus,
  contactCounts,
  convertedLeads,
  createRowCache,
  fieldText,
  hasCustomerRecords,
  nameById,
  nextFollowUps,
  searchRows,
} from './recordLists';
import './RecordListPage.css';

export const laneColours = ['#8398af', '#598bb4', '#736bb0', '#ac905c', '#45846c', '#ac7077'];

export interface RecordListProps {
  page: ListPageId;
  account: Account;
  data: Snapshot;
  open: (link: RecordLink) => void;
  edit: (editor: EditorRequest) => void;
  quote: (row: QuoteRow) => void;
  move: (deal: DealRow, stage: string) => void;
}

const dash = (value: unknown) => fieldText(value) || '—';

interface Listing {
  headers: string[];
  rows: TableRow[];
  empty: string;
  create?: string;
}

// What a list page draws from: the snapshot, the search text, the row cache
// and the actions its rows call.
interface ListingInput {
  data: Snapshot;
  search: string;
  rowFor: RowFor;
  open: (link: RecordLink) => void;
  edit: (editor: EditorRequest) => void;
  quote: (row: QuoteRow) => void;
}

type RowFor = ReturnType<typeof createRowCache<TableRow>>;

// The table of each list page.
const listings = {
  Leads: ({ data, search, rowFor, open }) => {
    const converted = convertedLeads(data.deals);
    const next = nextFollowUps(data.activities);
    const rows = searchRows(data.leads, search, (l) => [l.name, l.company_name, l.email, l.source, l.owner, l.status]);
    return {
      headers: ['Lead', 'Company', 'Status', 'Source', 'Owner', 'Next follow-up'],
      rows: rows.map((lead) =>
        rowFor(lead, [converted.has(lead.id), next.get(lead.id)], () => ({
          key: lead.id,
          open: () => open({ entity: 'lead', id: lead.id }),
          cells: [
            fieldText(lead.name),
            dash(lead.company_name),
            converted.has(lead.id) ? translate('Converted') : fieldText(lead.status),
            dash(lead.source),
            fieldText(lead.owner),
            next.get(lead.id) ?? '—',
          ],
        })),
      ),
      empty: 'Add your first lead to start tracking a sales opportunity.',
      create: 'lead',
    };
  },
  Contacts: ({ data, search, rowFor, open }) => {
    const companies = nameById(data.companies);
    const rows = searchRows(data.contacts, search, (c) => [c.name, c.phone, c.email, c.tags, c.owner]);
    return {
      headers: ['Name', 'Company', 'Email address', 'Phone', 'Owner', 'Tags'],
      rows: rows.map((contact) => {
        const company = companies.get(contact.company as number);
        return rowFor(contact, [company], () => ({
          key: contact.id,
          open: () => open({ entity: 'contact', id: contact.id }),
          cells: [
            fieldText(contact.name),
            company ?? translate('Individual'),
            dash(contact.email),
            dash(contact.phone),
            fieldText(contact.owner),
            dash(contact.tags),
          ],
        }));
      }),
      empty: 'Add a contact to keep customer details together.',
      create: 'contact',
    };
  },
  Companies: ({ data, search, rowFor, open }) => {
    const counts = contactCounts(data.contacts);
    const rows = searchRows(data.companies, search, (c) => [c.name, c.phone, c.email, c.tags, c.owner]);
    return {
      headers: ['Name', 'Contacts', 'Email address', 'Phone', 'Owner', 'Tags'],
      rows: rows.map((company) => {
        const count = counts.get(company.id) ?? 0;
        return rowFor(company, [count], () => ({
          key: company.id,
          open: () => open({ entity: 'company', id: company.id }),
          cells: [
            fieldText(company.name),
            String(count),
            dash(company.email),
            dash(company.phone),
            fieldText(company.owner),
            dash(company.tags),
          ],
        }));
      }),
      empty: 'Add a company to organize its contacts.',
      create: 'company',
    };
  },
  Pipeline: ({ data, search, rowFor, open }) => {
    const contacts = nameById(data.contacts);
    const rows = searchRows(data.deals, search, (d) => [d.name, d.owner, d.stage, d.currency, contacts.get(d.contact as number)]);
    return {
      headers: ['Deal', 'Contact', 'Value', 'Stage', 'Probability', 'Expected close', 'Next action'],
      rows: rows.map((deal) => {
        const contact = contacts.get(deal.contact as number);
        return rowFor(deal, [contact], () => ({
          key: deal.id,
          open: () => open({ entity: 'deal', id: deal.id }),
          cells: [
            fieldText(deal.name),
            contact || '—',
            formatMoney(deal.value as number, deal.currency),
            fieldText(deal.stage),
            `${String(deal.probability ?? 0)}%`,
            dash(deal.expected),
            dash(deal.next_action),
          ],
        }));
      }),
      empty: 'Convert a lead to create your first deal.',
    };
  },
  Activities: ({ data, search, rowFor, open, edit }) => {
    const today = localDate();
    const rows = searchRows(data.activities, search, (a) => [a.name, a.kind, a.owner, a.outcome]);
    const customers = hasCustomerRecords(data);
    return {
      headers: ['Subject', 'Type', 'Due', 'Owner', 'Status', 'Outcome'],
      rows: rows.map((activity) => {
        const status = activityStatus(activity, today);
        return rowFor(activity, [status], () => ({
          key: activity.id,
          open: () => open(activityLink(activity)),
          cells: [
            fieldText(activity.name),
            fieldText(activity.kind),
            fieldText(activity.due),
            fieldText(activity.owner),
            translate(status),
            activity.completed ? (
              dash(activity.outcome)
            ) : (
              <button type="button" onClick={() => edit({ action: 'complete', id: activity.id })}>
                {translate('Record outcome')}
              </button>
            ),
          ],
        }));
      }),
      empty: customers ? 'Add an activity to plan your next follow-up.' : 'Add a lead or customer first, then schedule an activity.',
      create: customers ? 'activity' : 'lead',
    };
  },
  Quotations: ({ data, search, rowFor, quote }) => {
    const rows = searchRows(data.quotes, search, (q) => [quoteNumber(q), q.customer, q.company_name]);
    return {
      headers: ['Quotation', 'Customer', 'Issued', 'Valid through', 'Total', 'Status'],
      rows: rows.map((row) =>
        rowFor(row, [], () => ({
          key: row.id,
          open: () => quote(row),
          cells: [
            quoteNumber(row),
            fieldText(row.customer),
            fieldText(row.issued),
            fieldText(row.valid),
            formatMoney(row.total as number, row.currency),
            translate(row.accepted ? 'Accepted' : 'Issued'),
          ],
        })),
      ),
      empty: 'Open a deal to prepare its first quotation.',
    };
  },
} satisfies Partial<Record<PageId, (input: ListingInput) => Listing>>;

export type ListPageId = keyof typeof listings;

// The tables each list draws from: a refresh that changed none of them
// leaves the list as it is.
const listingTables: Record<ListPageId, (keyof Snapshot)[]> = {
  Leads: ['leads', 'deals', 'activities'],
  Contacts: ['contacts', 'companies'],
  Companies: ['companies', 'contacts'],
  Pipeline: ['deals', 'contacts'],
  Activities: ['activities', 'leads', 'deals', 'contacts', 'companies'],
  Quotations: ['quotes'],
};

export function RecordListPage({ page, data: current, open: openNow, edit: editNow, quote: quoteNow, move: moveNow }: RecordListProps) {
  const [search, setSearch] = useState('');
  const [view, setView] = useState<'Board' | 'Table'>('Board');
  useEffect(() => setSearch(''), [page]);

  // A refresh or a keystroke redraws a long table as interruptible work, so
  // that thousands of rows never hold the page thread in one long task.
  const data = useDeferredValue(current);
  const typed = useDeferredValue(search);

  // The table is redrawn only when its records or the search change; the
  // callbacks it holds always reach the latest ones passed in.
  const latest = useRef({ open: openNow, edit: editNow, quote: quoteNow, move: moveNow });
  useLayoutEffect(() => {
    latest.current = { open: openNow, edit: editNow, quote: quoteNow, move: moveNow };
  });
  const { open, edit, quote, move } = useMemo(
    () => ({
      open: (link: RecordLink) => latest.current.open(link),
      edit: (editor: EditorRequest) => latest.current.edit(editor),
      quote: (row: QuoteRow) => latest.current.quote(row),
      move: (deal: DealRow, stage: string) => latest.current.move(deal, stage),
    }),
    [],
  );

  // An unchanged record keeps its row object, so a refresh redraws only the
  // rows of records that changed.
  const [rowFor] = useState(() => createRowCache<TableRow>());

  // The list is worked out again only when one of its tables changed (the
  // snapshot keeps the array of a table that did not), the search, or, for
  // the activities' status, the day. A component serves one page for its
  // whole life, so the number of tables stays the same.
  const tables = listingTables[page].map((table) => data[table]);
  const today = page === 'Activities' ? localDate() : '';
  const listing = useMemo(
    (): Listing => listings[page]({ data, search: typed, rowFor, open, edit, quote }),
    [page, typed, open, edit, quote, rowFor, today, ...tables],
  );

  const board = page === 'Pipeline' && view === 'Board';
  const content = useMemo(() => {
    const emptyState: ReactNode = typed.trim() ? (
      <p>{translate('No records match your search.')}</p>
    ) : (
      <p>
        {translate(listing.empty)}{' '}
        {listing.create && (
          <button type="button" className="primary-button" onClick={() => edit({ action: listing.create! })}>
            {translate(`New ${listing.create}`)}
          </button>
        )}
      </p>
    );
    return board ? (
      <PipelineBoard deals={data.deals} visible={listing.rows.map((row) => row.key as number)} open={open} move={move} />
    ) : (
      <section className="surface-card">
        <DataTable headers={listing.headers} rows={listing.rows} empty={emptyState} />
      </section>
    );
  }, [listing, board, typed, data.deals, open, edit, move]);

  return (
    <div className="record-list">
      <div className="filterbar">
        <div className="search-box">
          <Icon name="search" size={16} />
          <input
            aria-label={translate('Search records')}
            placeholder={`Search ${translate(page).toLowerCase()}…`}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search && (
            <button type="button" aria-label="Clear search" onClick={() => setSearch('')}>
              ×
            </button>
          )}
        </div>
        {page === 'Pipeline' && (
          <div className="segmented">
            {(['Board', 'Table'] as const).map((name) => (
              <button key={name} type="button" aria-pressed={view === name} onClick={() => setView(name)}>
                {translate(name)}
              </button>
            ))}
          </div>
        )}
      </div>
      {content}
    </div>
  );
}

function PipelineBoard({
  deals,
  visible,
  open,
  move,
}: {
  deals: DealRow[];
  visible: number[];
  open: (link: RecordLink) => void;
  move: (deal: DealRow, stage: string) => void;
}) {
  const shown = new Set(visible);
  const matching = deals.filter((deal) => shown.has(deal.id));
  // The deal whose stage drop-down gets the focus back once its card is
  // drawn in the lane of its new stage.
  const refocus = useRef<number | null>(null);
  const edge = useEdgeScroll();
  const drop = (stage: string) => (event: DragEvent) => {
    event.preventDefault();
    edge.stop();
    const id = Number(event.dataTransfer.getData('text/plain'));
    const deal = deals.find((row) => row.id === id);
    if (deal) move(deal, stage);
  };
  return (
    <div ref={edge.board} className="board" onDragOver={edge.over} onDragEnd={edge.stop}>
      {dealStages.map((stage, index) => {
        const lane = matching.filter((deal) => deal.stage === stage);
        return (
          <section key={stage} className="lane" aria-label={translate(stage)} onDragOver={(event) => event.preventDefault()} onDrop={drop(stage)}>
            <header>
              <i style={{ background: laneColours[index] }} />
              {translate(stage)}
              <small>{lane.length}</small>
            </header>
            {lane.map((deal) => (
              <DealCard key={deal.id} deal={deal} open={open} move={move} refocus={refocus} />
            ))}
          </section>
        );
      })}
    </div>
  );
}

// The width of the band along each side of the board in which a dragged
// card scrolls it, and the most it scrolls in one frame (deeper in the band,
// faster).
const edgeBand = 64;
const edgeSpeed = 24;

// While a card is dragged within a band along the board's left or right
// side, the board scrolls that way, frame by frame, until the card leaves
// the band, is dropped or the board can scroll no further: so a card reaches
// the lanes out of view in a narrow window.
function useEdgeScroll() {
  const board = useRef<HTMLDivElement>(null);
  const pointer = useRef<number | null>(null);
  const frame = useRef(0);

  const stop = () => {
    pointer.current = null;
    cancelAnimationFrame(frame.current);
    frame.current = 0;
  };
  useEffect(() => stop, []);

  const step = () => {
    frame.current = 0;
    const element = board.current;
    const x = pointer.current;
    if (!element || x === null) return;
    const box = element.getBoundingClientRect();
    const band = Math.min(edgeBand, box.width / 4);
    const depth = x < box.left + band ? x - (box.left + band) : x > box.right - band ? x - (box.right - band) : 0;
    if (depth === 0) return;
    const before = element.scrollLeft;
    element.scrollLeft += Math.sign(depth) * Math.ceil((Math.min(Math.abs(depth), band) / band) * edgeSpeed);
    if (element.scrollLeft !== before) frame.current = requestAnimationFrame(step);
  };

  const over = (event: DragEvent) => {
    pointer.current = event.clientX;
    if (!frame.current) frame.current = requestAnimationFrame(step);
  };

  return { board, over, stop };
}

// The keys with which a closed drop-down walks through its options, changing
// its value (and firing its change event) at every step, in WebKitGTK as in
// Chromium: moving through the stages with them is no choice.
const walkingKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);
const walks = (event: KeyboardEvent) =>
  walkingKeys.has(event.key) || (event.key.length === 1 && event.key !== ' ' && !event.ctrlKey && !event.altKey && !event.metaKey);

// A card is drawn again only for a deal that changed (a new deal object).
const DealCard = memo(function DealCard({
  deal,
  open,
  move,
  refocus,
}: {
  deal: DealRow;
  open: (link: RecordLink) => void;
  move: (deal: DealRow, stage: string) => void;
  refocus: RefObject<number | null>;
}) {
  // The stage that keys have walked to, shown but not saved: Enter saves it,
  // Escape or leaving the drop-down puts the deal's own stage back. A stage
  // picked in the open list (or by a pointer) is saved at once.
  const [walked, setWalked] = useState<string | null>(null);
  const walking = useRef(false);
  const select = useRef<HTMLSelectElement>(null);

  useLayoutEffect(() => {
    if (refocus.current !== deal.id) return;
    refocus.current = null;
    // Only where the focus went with the card's old place.
    if (document.activeElement === null || document.activeElement === document.body) select.current?.focus();
  }, [refocus, deal.id]);

  const choose = (stage: string) => {
    setWalked(null);
    if (stage === deal.stage) return;
    if (document.activeElement === select.current) refocus.current = deal.id;
    move(deal, stage);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (walks(event)) {
      // The change such a key causes is dispatched as its default action,
      // before the next task.
      walking.current = true;
      setTimeout(() => (walking.current = false));
    } else if (event.key === 'Enter' && walked !== null) {
      event.preventDefault();
      choose(walked);
    } else if (event.key === 'Escape' && walked !== null) {
      event.preventDefault();
      setWalked(null);
    }
  };

  return (
    <article draggable onDragStart={(event) => event.dataTransfer.setData('text/plain', String(deal.id))}>
      <button type="button" className="record-link" onClick={() => open({ entity: 'deal', id: deal.id })}>
        {fieldText(deal.name)}
      </button>
      <strong>{formatMoney(deal.value as number, deal.currency)}</strong>
      <small>{fieldText(deal.next_action) || translate('Needs next action')}</small>
      <select
        ref={select}
        aria-label={`${translate('Move deal')} ${fieldText(deal.name)}`}
        value={walked ?? deal.stage}
        onKeyDown={onKeyDown}
        onBlur={() => setWalked(null)}
        onChange={(event) => (walking.current ? setWalked(event.target.value) : choose(event.target.value))}
      >
        {dealStages.map((option) => (
          <option key={option} value={option}>
            {translate(option)}
          </option>
        ))}
      </select>
    </article>
  );
});
