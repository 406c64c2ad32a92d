// The root component: holds the session, the snapshot, the current page, the
// open dialog, the notice line, the tour step and the network flag; refreshes
// them and lays out the frame from the sidebar, the top bar, the notices, the
// current page and the open dialog.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { crmApi, refreshCalls, type RefreshCalls } from '../api';
import { errorText, isDesktopHost, outsideDesktopNotice } from '../bridge';
import { CrmNotice } from '../components/CrmNotice';
import { WindowControls } from '../components/WindowControls';
import { translate } from '../i18n';
import { GuideCard } from '../pages/GuideCard';
import { SignInScreen } from '../pages/SignInScreen';
import { startUpdateSchedule } from '../pages/updates';
import { emptySnapshot, type DealRow, type EditorRequest, type QuoteRow, type RecordLink, type SessionStatus, type Snapshot } from '../records';
import { DialogSwitch } from './DialogSwitch';
import { guideKey, guideSteps, readFlag, storeFlag } from './guide';
import { pageForKey } from './navigation';
import { Notifications, WorkspaceNotices } from './Notifications';
import { PageHeading, PageView } from './PageSwitch';
import { firstPage, pageRecord, type PageContext, type PageId } from './pages';
import { createRefresher } from './refresh';
import { backupReminder, dialogAfterSave, planStageMove, type Dialog } from './rules';
import { saveThenRefresh } from './save';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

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

  // A page that the user goes to starts at its top, wherever the last one
  // was scrolled: the main column, which scrolls, is shared by all pages.
  const mainColumn = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (mainColumn.current) mainColumn.current.scrollTop = 0;
  }, [page]);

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

  // Page keys: Alt and a digit. Listened to from the commit that first shows
  // the workspace, before it is painted, so that no key pressed as it appears
  // is lost.
  useLayoutEffect(() => {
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
  const reminder = page === 'My Day' ? backupReminder(account, lastBackup, Math.floor(Date.now() / 1000)) : null;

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

  return (
    <div className="crm-shell">
      <Sidebar account={account} online={online} page={page} guidePage={guidePage} select={select} signOut={signOut} />
      <div ref={mainColumn} className="crm-main">
        <TopBar
          account={account}
          shown={current.shown}
          replayGuide={replayGuide}
          shortcuts={() => setDialog({ type: 'shortcuts' })}
          signOut={signOut}
        />
        <main className="crm-content">
          <Notifications data={data} owner={account.name} open={open} />
          <WorkspaceNotices online={online} reminder={reminder} openBackups={() => select('Settings')} />
          <PageHeading current={current} select={select} edit={edit} />
          <CrmNotice message={notice} />
          {/* A page is drawn anew whenever the page changes. */}
          <PageView key={page} page={current} context={context} />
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
      <DialogSwitch
        dialog={dialog}
        setDialog={setDialog}
        data={data}
        owner={account.name}
        open={open}
        edit={edit}
        quote={quote}
        saveRecord={saveRecord}
        openTicket={(id: number) => {
          setInitialTicket(id);
          setPage('Support');
          setDialog(null);
        }}
      />
    </div>
  );
}
