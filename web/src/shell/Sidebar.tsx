// The sidebar: the account, the page list in its two groups and signing out.
import { useLayoutEffect, useRef } from 'react';
import { AccountAvatar, BrandMark } from '../components/Brand';
import { Icon } from '../components/Icon';
import { translate } from '../i18n';
import type { Account } from '../records';
import { pageList, type Page, type PageId } from './pages';
import './Sidebar.css';

export function Sidebar({
  account,
  online,
  page,
  guidePage,
  select,
  signOut,
}: {
  account: Account;
  online: boolean;
  page: PageId;
  // The page the tour points at, if it runs.
  guidePage: PageId | null;
  select: (page: PageId) => void;
  signOut: () => void;
}) {
  const role = translate(account.role);
  // The current page's item stays in the navigation's view (in a short window
  // the navigation scrolls), however the page was changed and when the
  // window is resized.
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const reveal = () => menu.current?.querySelector('.nav-item.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    reveal();
    window.addEventListener('resize', reveal);
    return () => window.removeEventListener('resize', reveal);
  }, [page]);
  const navButton = (item: Page) => {
    const name = item.id;
    const classes = ['nav-item', name === page ? 'active' : '', name === guidePage ? 'guide-target' : ''].filter(Boolean);
    return (
      <button
        key={name}
        type="button"
        className={classes.join(' ')}
        aria-current={name === page ? 'page' : undefined}
        data-guide-page={name}
        title={translate(item.shown)}
        onClick={() => select(name)}
      >
        <Icon name={item.icon} size={18} />
        <span>{translate(item.shown)}</span>
      </button>
    );
  };

  return (
    <aside className="sidebar">
      <BrandMark />
      <div className="workspace-pill">
        <AccountAvatar account={account} />
        <div>
          <strong>{account.name}</strong>
          <small>
            {role}
            {' · '}
            {translate(online ? 'Network available' : 'Offline')}
          </small>
        </div>
      </div>
      <div ref={menu} className="sidebar-menu">
        <p className="sidebar-label">WORKSPACE</p>
        <nav aria-label={translate('Workspace navigation')}>
          {pageList.filter((item) => item.group === 'workspace').map(navButton)}
        </nav>
        <p className="sidebar-label">ORGANIZATION</p>
        <nav aria-label="Organization navigation">{pageList.filter((item) => item.group === 'organization').map(navButton)}</nav>
      </div>
      <div className="sidebar-bottom">
        <div className="sidebar-profile">
          <AccountAvatar account={account} />
          <div>
            <strong>{account.name}</strong>
            <small>{role}</small>
          </div>
          <button type="button" aria-label={translate('Sign out')} title={translate('Sign out')} onClick={signOut}>
            ↗
          </button>
        </div>
      </div>
    </aside>
  );
}
