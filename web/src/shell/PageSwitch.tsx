// The current page: its heading, with the buttons to a related page and for
// a new record, and the page itself.
import { Icon } from '../components/Icon';
import { translate } from '../i18n';
import type { EditorRequest } from '../records';
import type { Page, PageContext, PageId } from './pages';
import './PageSwitch.css';

export function PageHeading({
  current,
  select,
  edit,
}: {
  current: Page;
  select: (page: PageId) => void;
  edit: (editor: EditorRequest) => void;
}) {
  const { creates, related } = current;
  return (
    <div className="page-heading">
      <div>
        <p className="page-eyebrow">{current.eyebrow}</p>
        <h1>{translate(current.heading)}</h1>
        <p>{translate(current.subtitle)}</p>
      </div>
      <div>
        {related && (
          <button type="button" className="overview-activities" onClick={() => select(related)}>
            <Icon name="calendar" size={16} />
            <span>{translate(related)}</span>
          </button>
        )}
        {creates && (
          <button type="button" className="primary-button" onClick={() => edit({ action: creates })}>
            <Icon name="plus" size={16} />
            <span>{translate(`New ${creates}`)}</span>
          </button>
        )}
      </div>
    </div>
  );
}

export function PageView({ page, context }: { page: Page; context: PageContext }) {
  return <>{page.view(context)}</>;
}
