// The root component: holds the session, the snapshot, the current page, the
// open dialog, the notice line, the tour step and the network flag; refreshes
// them; lays out the frame and chooses the page.
import { Fragment, useCallback, useEffect, useMemo, useState, type MouseEvent } from 'react';
import { crmApi, refreshCalls, windowApi, type RefreshCalls } from '../api';
import { errorText, isDesktopHost, outsideDesktopNotice } from '../bridge';
import { AccountAvatar, BrandMark } from '../components/Brand';
import { CrmDialog } from '../components/CrmDialog';
import { CrmNotice } from '../components/DataTable';
import { Icon } from '../components/Icon';
import { ThemeSwitch } from '../components/ThemeSwitch';
import { WindowControls } from '../components/WindowControls';
import { translate } from '../i18n';
import { RecordEditor } from '../forms/RecordEditor';
import { GuideCard } from '../pages/GuideCard';
import { QuoteEditor } from '../pages/QuoteEditor';
import { QuotePaper } from '../pages/QuotePaper';
import { RecordDetails } from '../pages/RecordDetails';
import { SignInScreen } from '../pages/SignInScreen';
import { startUpdateSchedule } from '../pages/updates';
import {
  emptySnapshot,
  isLatestRevision,
  localDate,
  type DealRow,
  type EditorRequest,
  type QuoteRow,
  type RecordLink,
  type SessionStatus,
  type Snapshot,
} from '../records';
import { guideKey, guideSteps, readFlag, storeFlag } from './guide';
import { pageForKey } from './navigation';
import { firstPage, pageList, pageRecord, type Page, type PageContext, type PageId } from './pages';
import { createRefresher } from './refresh';
import { saveThenRefresh } from './save';
import { backupReminder, dialogAfterSave, dueFollowUps, editTitle, followUpLink, planStageMove, type Dialog } from './rules';

const refreshInterval = 60000;

interface Loaded {
  session: SessionStatus;
  data: Snapshot;
  lastBackup: number | null;
}

// Replies that did not change come back as the values given before; when
// all three did, the load is the previous one itself.
function sessionLoader(calls: RefreshCalls) {
  let last: Loaded | null = null;
  return async (): Promise<Loaded> => {
    const session = await calls.session();
    const [data, lastBackup] = session.account
      ? await Promise.all([calls.data(), calls.backupStatus().catch(() => null)])
      : [emptySnapshot, null];
    if (last?.session === session && last.data === data && last.lastBackup === lastBackup) return last;
    last = { session, data, lastBackup };
    return last;
  };
}

export function CrmShell() {
  const [session, setSession] = useState<SessionStatus | null>(null);
  const [data, setData] = useState<Snapshot>(emptySnapshot);
  const [page, setPage] = useState<PageId>(firstPage);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [notice, setNotice] = useState('');
  const [lastBackup, setLastBackup] = useState<number | null>(null);
  const [initialTicket, setInitialTicket] = useState<number | null>(null);
  const [guideStep, setGuideStep] = useState<number | null>(null);
  const [online, setOnline] = useState(() => navigator.onLine);

  const [refresher] = useState(() => {
    // A refresh that brought nothing new sets nothing, so nothing re-renders.
    let shown: Loaded | null = null;
    return createRefresher(sessionLoader(refreshCalls()), (loaded: Loaded) => {
      if (loaded !== shown) {
        shown = loaded;
        setData(loaded.data);
        setLastBackup(loaded.lastBackup);
        setSession(loaded.session);
      }
      if (loaded.session.warning) setNotice(loaded.session.warning);
    });
  });
  const refreshSession = useCallback(async () => {
    await refresher.refresh();
  }, [refresher]);

  const account = session?.account ?? null;
  const workspace = account?.workspace;
  const flagKey = guideKey(session?.device, workspace);

  // Start: outside the desktop host nothing is called.
  useEffect(() => {
    if (!isDesktopHost()) {
      setNotice(translate(outsideDesktopNotice));
      return;
    }
    refreshSession().catch((failure) => setNotice(errorText(failure)));
  }, [refreshSession]);

  // Automatic update checks, for as long as the interface runs.
  useEffect(() => startUpdateSchedule(), []);

  useEffect(() => {
    const up = () => setOnline(true);
    const down = () => setOnline(false);
    window.addEventListener('online', up);
    window.addEventListener('offline', down);
    return () => {
      window.removeEventListener('online', up);
      window.removeEventListener('offline', down);
    };
  }, []);

  // Periodic refresh while a workspace is open.
  useEffect(() => {
    if (!workspace) return;
    const timer = window.setInterval(() => {
      refreshSession().catch((failure) => setNotice(errorText(failure)));
    }, refreshInterval);
    return () => window.clearInterval(timer);
  }, [workspace, refreshSession]);

  // The tour starts for a workspace that has not seen it on this installation.
  useEffect(() => {
    setGuideStep(flagKey && !readFlag(flagKey) ? 0 : null);
  }, [flagKey]);

  const finishGuide = useCallback(() => {
    storeFlag(flagKey);
    setGuideStep(null);
  }, [flagKey]);

  const select = (name: PageId) => {
    if (guideStep !== null && guideSteps[guideStep].page !== name) return;
    setPage(name);
    setDialog(null);
    setNotice('');
    if (guideStep !== null) {
      if (guideStep + 1 >= guideSteps.length) finishGuide();
      else setGuideStep(guideStep + 1);
    }
  };

  const replayGuide = () => {
    setPage(firstPage);
    setDialog(null);
    setGuideStep(0);
  };

  // Page keys: Alt and a digit.
  useEffect(() => {
    if (!workspace) return;
    const onKey = (event: KeyboardEvent) => {
      const target = pageForKey(event, guideStep !== null);
      if (!target) return;
      event.preventDefault();
      setPage(target);
      setDialog(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [workspace, guideStep]);

  const saveRecord = async (action: string, input: Record<string, unknown>) => {
    const outcome = await saveThenRefresh(crmApi.change, refreshSession, action, input);
    setNotice(outcome.notice);
    setDialog((open) => dialogAfterSave(action, outcome.id, open));
    return outcome.id;
  };

  const moveDeal = async (deal: DealRow, stage: string) => {
    const plan = planStageMove(deal, stage);
    if (plan.kind === 'none') return;
    if (plan.kind === 'edit') {
      setDialog({ type: 'edit', editor: plan.editor });
      return;
    }
    try {
      await crmApi.change('deal', plan.input);
      await refreshSession();
      setNotice(translate('Stage saved.'));
    } catch (failure) {
      setNotice(errorText(failure));
    }
  };

  const signOut = async () => {
    refresher.invalidate();
    try {
      await crmApi.logout();
      refresher.invalidate();
      setDialog(null);
      setNotice('');
      await refreshSession();
    } catch (failure) {
      setNotice(errorText(failure));
    }
  };

  const followUps = useMemo(() => (account ? dueFollowUps(data.activities, account.name) : []), [data, account]);

  if (!account) {
    return (
      <>
        <WindowControls floating />
        <SignInScreen
          session={session}
          error={notice}
          done={async () => {
            setNotice('');
            setPage(firstPage);
            await refreshSession();
          }}
        />
      </>
    );
  }

  const open = (link: RecordLink) => setDialog({ type: 'record', link });
  const edit = (editor: EditorRequest) => setDialog({ type: 'edit', editor });
  const quote = (row: QuoteRow) => setDialog({ type: 'quote', id: row.id });
  const current = pageRecord(page);
  const guidePage = guideStep !== null ? guideSteps[guideStep].page : null;
  const role = translate(account.role);
  const reminder = page === 'My Day' ? backupReminder(account, lastBackup, Math.floor(Date.now() / 1000)) : null;
  const creates = current.creates;
  const related = current.related;

  const onBarPress = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || event.target !== event.currentTarget) return;
    event.preventDefault();
    const call = event.detail === 2 ? windowApi.internalToggleMaximize : windowApi.startDragging;
    call().catch(() => undefined);
  };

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

  const context: PageContext = {
    session: session!,
    account,
    data,
    online,
    refresh: refreshSession,
    open,
    edit,
    quote,
    move: moveDeal,
    initialTicket,
    clearInitialTicket: () => setInitialTicket(null),
    replayGuide,
  };

  const dialogView = () => {
    if (!dialog) return null;
    const close = () => setDialog(null);
    switch (dialog.type) {
      case 'record':
        return (
          <CrmDialog title="Record details" wide close={close}>
            <RecordDetails
              link={dialog.link}
              data={data}
              edit={edit}
              open={open}
              issue={(deal: number) => setDialog({ type: 'issue', deal })}
              quote={quote}
              complete={(id: number) => edit({ action: 'complete', id, link: dialog.link })}
              openTicket={(id: number) => {
                setInitialTicket(id);
                setPage('Support');
                setDialog(null);
              }}
            />
          </CrmDialog>
        );
      case 'edit':
        return (
          <CrmDialog
            title={editTitle(dialog.editor)}
            wide={['lead', 'company', 'contact', 'activity'].includes(dialog.editor.action)}
            close={close}
          >
            <RecordEditor editor={dialog.editor} data={data} owner={account.name} save={saveRecord} open={open} />
          </CrmDialog>
        );
      case 'issue':
        return (
          <CrmDialog title="Prepare quotation" wide close={close}>
            <QuoteEditor
              deal={data.deals.find((deal) => deal.id === dialog.deal)}
              previous={dialog.previous === undefined ? undefined : data.quotes.find((q) => q.id === dialog.previous)}
              save={(input: Record<string, unknown>) => saveRecord('quote', input)}
            />
          </CrmDialog>
        );
      case 'quote': {
        const row = data.quotes.find((q) => q.id === dialog.id);
        if (!row) return null;
        const latest = isLatestRevision(data, row);
        return (
          <CrmDialog title="Issued quotation" wide close={close}>
            <QuotePaper q={row} />
            <footer>
              <button type="button" onClick={() => window.print()}>
                {translate('Print or save PDF')}
              </button>
              {latest && (
                <>
                  <button type="button" onClick={() => setDialog({ type: 'issue', deal: row.deal, previous: row.id })}>
                    {translate('Create revision')}
                  </button>
                  <button
                    type="button"
                    className="primary-button"
                    disabled={!!row.accepted || row.valid < localDate()}
                    onClick={() => saveRecord('accept', { id: row.id }).catch((failure) => window.alert(errorText(failure)))}
                  >
                    {row.accepted ? 'Accepted' : 'Record acceptance'}
                  </button>
                </>
              )}
            </footer>
          </CrmDialog>
        );
      }
      case 'shortcuts':
        return (
          <CrmDialog title="Keyboard shortcuts" wide close={close}>
            <p>Use Alt and a number to move between workspace sections.</p>
            <dl className="shortcut-list">
              {pageList.slice(0, 9).map((item, index) => (
                <div key={item.id}>
                  <dt>{translate(item.id)}</dt>
                  <dd>
                    <kbd>{`Alt + ${index + 1}`}</kbd>
                  </dd>
                </div>
              ))}
            </dl>
          </CrmDialog>
        );
    }
  };

  return (
    <div className="crm-shell">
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
        <div className="sidebar-menu">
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
      <div className="crm-main">
        <header className="topbar" onMouseDown={onBarPress}>
          <div className="breadcrumb">
            <span>Workspace</span> / <strong>{translate(current.shown)}</strong>
          </div>
          <div className="toolbar">
            <ThemeSwitch />
            <button type="button" className="top-guide" title="Guide" onClick={replayGuide}>
              <Icon name="help" size={14} />
              <span>Guide</span>
            </button>
            <button type="button" className="top-shortcuts" title="Shortcuts" onClick={() => setDialog({ type: 'shortcuts' })}>
              <Icon name="keyboard" size={14} />
              <span>Shortcuts</span>
            </button>
            <AccountAvatar account={account} className="top-avatar" />
            <button type="button" className="top-signout" onClick={signOut}>
              {translate('Sign out')} ↗
            </button>
            <WindowControls />
          </div>
        </header>
        <main className="crm-content">
          <details className="workspace-notice">
            <summary>
              <span className="notice-icon">
                <Icon name="bell" size={17} />
              </span>
              <span>Notifications</span>
              <span className="notice-count">{followUps.length}</span>
              <span>{followUps.length > 0 ? 'Follow-ups need attention' : 'All caught up'}</span>
              <span aria-hidden="true">⌄</span>
            </summary>
            <div className="notice-list">
              {followUps.length === 0 && <p>No follow-ups are due today.</p>}
              {followUps.map((activity) => {
                const link = followUpLink(activity);
                return (
                  <button key={activity.id} type="button" onClick={() => link && open(link)}>
                    <span>
                      <strong>{activity.name}</strong>
                      <small>
                        {translate(activity.kind)}
                        {' · '}
                        {activity.due}
                      </small>
                    </span>
                    <Icon name="arrow" size={16} />
                  </button>
                );
              })}
            </div>
          </details>
          {!online && (
            <div className="offline-guidance" role="status">
              <Icon name="cloud" />
              <div>
                <strong>Working offline</strong>
                <p>Local sales records stay available.</p>
              </div>
            </div>
          )}
          {reminder && (
            <div className="backup-reminder" role="status">
              <Icon name="database" />
              <p>
                {reminder}
                {' Save a copy to another drive.'}
              </p>
              <button type="button" onClick={() => select('Settings')}>
                Open backups →
              </button>
            </div>
          )}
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
          <CrmNotice message={notice} />
          {/* A page is drawn anew whenever the page changes. */}
          <Fragment key={page}>{current.view(context)}</Fragment>
        </main>
      </div>
      {guideStep !== null && (
        <GuideCard
          step={guideStep}
          back={() => setGuideStep(Math.max(0, guideStep - 1))}
          next={() => {
            if (guideStep + 1 >= guideSteps.length) finishGuide();
            else setGuideStep(guideStep + 1);
          }}
          skip={finishGuide}
        />
      )}
      {dialog && (
        // Recreated (and so reopened) whenever the dialog state changes.
        <div className="dialog-host" key={JSON.stringify(dialog)}>
          {dialogView()}
        </div>
      )}
    </div>
  );
}
