import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setChannel } from '../bridge';
import { emptySnapshot, localDate, type SessionStatus } from '../records';
import { CrmShell } from './CrmShell';

const account = { email: 'ann@x.test', name: 'Ann', picture: null, role: 'administrator', workspace: 'ws-1' };

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

// A desktop host whose commands answer from `handlers`; a thrown text is the
// command's error. With `text`, it answers with the envelope's text, as the
// window and the test host do.
function host(handlers: Handlers, { text = false } = {}) {
  const calls: string[] = [];
  const send = (envelope: object) => (text ? JSON.stringify(envelope) : envelope);
  setChannel({
    post: async ({ cmd, args }) => {
      calls.push(cmd);
      const handler = handlers[cmd];
      if (!handler) return send({ err: `Command ${cmd} not found` });
      try {
        return send({ ok: await handler(args) });
      } catch (error) {
        return send({ err: String(error) });
      }
    },
  });
  return calls;
}

const signedIn = (extra: Partial<SessionStatus> = {}) => () => ({ account, device: 'dev-1', ...extra });

async function mount() {
  await act(async () => {
    render(<CrmShell />);
  });
}

afterEach(() => {
  vi.useRealTimers();
  setChannel(undefined);
  localStorage.clear();
});

describe('CrmShell', () => {
  it('outside the desktop host shows the notice and calls nothing', async () => {
    setChannel(null);
    await mount();
    expect(screen.getByRole('status').textContent).toBe('Open the desktop app.');
    expect(document.querySelector('.crm-window-controls')).toBeNull();
  });

  it('shows a saved sign-in warning; a failing backup status counts as no backup', async () => {
    localStorage.setItem('velmar.crm.sales.guide.dev-1.ws-1', 'done');
    host({
      session: signedIn({ warning: 'Saved CRM authorization needs a fresh online sign-in.' }),
      snapshot: () => emptySnapshot,
      backup_status: () => {
        throw 'Administrator access is required.';
      },
    });
    await mount();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sales overview');
    expect(document.querySelector('.crm-notice')!.textContent).toBe('Saved CRM authorization needs a fresh online sign-in.');
    expect(document.querySelector('.backup-reminder')!.textContent).toContain('No verified local backup yet. Save a copy to another drive.');

    // A page key keeps the notice; choosing a page in the sidebar clears it.
    fireEvent.keyDown(window, { key: '3', altKey: true });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Pipeline');
    expect(document.querySelector('.crm-notice')!.textContent).toBe('Saved CRM authorization needs a fresh online sign-in.');
    expect(document.querySelector('.backup-reminder')).toBeNull();
    fireEvent.click(screen.getAllByRole('button', { name: 'Leads' }).find((b) => b.classList.contains('nav-item'))!);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Leads');
    expect(document.querySelector('.crm-notice')).toBeNull();
  });

  it('shows a failing refresh as text and stays on the sign-in screen', async () => {
    host({
      session: signedIn(),
      snapshot: () => {
        throw '<img src=x onerror="alert(1)"> file is not a database';
      },
    });
    await mount();
    const notice = document.querySelector('.crm-notice')!;
    expect(notice.textContent).toBe('<img src=x onerror="alert(1)"> file is not a database');
    expect(notice.querySelector('img')).toBeNull();
    expect(document.querySelector('.crm-shell')).toBeNull();
  });

  it('runs the tour on a new workspace: only the step page can be chosen, and finishing stores the flag', async () => {
    host({ session: signedIn(), snapshot: () => emptySnapshot, backup_status: () => null });
    await mount();
    const nav = (name: string) => screen.getAllByRole('button', { name }).find((b) => b.classList.contains('nav-item'))!;
    expect(screen.getByRole('dialog', { name: 'Getting started guide' }).textContent).toContain('Start with My Day');
    expect(nav('Overview').classList.contains('guide-target')).toBe(true);

    fireEvent.click(nav('Reports'));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sales overview');
    // Page keys are off during the tour.
    fireEvent.keyDown(window, { key: '3', altKey: true });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sales overview');

    fireEvent.click(nav('Overview'));
    expect(screen.getByRole('dialog', { name: 'Getting started guide' }).textContent).toContain('Capture a lead');
    // Next and Back move through the steps without changing the page.
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(nav('Pipeline').classList.contains('guide-target')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sales overview');
    expect(nav('Leads').getAttribute('data-guide-page')).toBe('Leads');
    expect(nav('Overview').getAttribute('data-guide-page')).toBe('My Day');
    fireEvent.click(nav('Leads'));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Leads');
    fireEvent.click(screen.getByRole('button', { name: 'Skip guide' }));
    expect(screen.queryByRole('dialog', { name: 'Getting started guide' })).toBeNull();
    expect(localStorage.getItem('velmar.crm.sales.guide.dev-1.ws-1')).toBe('done');

    fireEvent.keyDown(window, { key: '3', altKey: true });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Pipeline');
  });

  it('lists my due follow-ups and signs out to the sign-in screen', async () => {
    localStorage.setItem('velmar.crm.sales.guide.dev-1.ws-1', 'done');
    const today = localDate();
    const activity = (id: number, owner: string, due: string, completed: string | null = null) => ({
      id, name: `Call ${id}`, kind: 'Call', owner, due, completed, lead: 3, deal: null, company: null, contact: null,
    });
    let signedOut = false;
    const calls = host({
      session: () => (signedOut ? { account: null, device: 'dev-1' } : { account, device: 'dev-1' }),
      snapshot: () => ({
        ...emptySnapshot,
        leads: [{ id: 3, name: 'Harbour Foods', status: 'New', owner: 'Ann', contact: null, company: null }],
        activities: [activity(1, 'Ann', today), activity(2, 'Bob', today), activity(3, 'Ann', today, today), activity(4, 'Ann', '2999-01-01')],
      }),
      backup_status: () => Math.floor(Date.now() / 1000),
      logout: () => {
        signedOut = true;
        return null;
      },
    });
    await mount();
    expect(document.querySelector('.notice-count')!.textContent).toBe('1');
    expect(document.querySelector('.workspace-notice summary')!.textContent).toContain('Follow-ups need attention');
    expect(Array.from(document.querySelectorAll('.notice-list strong')).map((n) => n.textContent)).toEqual(['Call 1']);
    expect(document.querySelector('.backup-reminder')).toBeNull();

    fireEvent.click(document.querySelector('.notice-list button')!);
    const details = document.querySelector('dialog')!;
    expect(details.querySelector('header h2')!.textContent).toBe('Record details');
    expect(details.querySelector('.detail-top small')!.textContent).toBe('LEAD · #3');
    expect(details.querySelector('.detail-top h2')!.textContent).toBe('Harbour Foods');

    await act(async () => fireEvent.click(screen.getByRole('button', { name: /^Sign out ↗$/ })));
    expect(document.querySelector('.crm-shell')).toBeNull();
    expect(calls.slice(-2)).toEqual(['logout', 'session']);
  });

  it('re-renders nothing on a periodic refresh that brings nothing new, and shows what another writer changed', async () => {
    localStorage.setItem('velmar.crm.sales.guide.dev-1.ws-1', 'done');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const lead = (id: number, name: string) => ({ id, name, company_name: '', status: 'New', source: '', owner: 'Ann', contact: null, company: null });
    let harbour = 'Harbour Foods';
    const calls = host(
      {
        session: signedIn(),
        snapshot: () => ({ ...emptySnapshot, leads: [lead(3, harbour), lead(2, 'Blue Fleet')] }),
        backup_status: () => 1700000000,
      },
      { text: true },
    );
    let commits = 0;
    await act(async () => {
      render(
        <Profiler id="shell" onRender={() => commits++}>
          <CrmShell />
        </Profiler>,
      );
    });
    fireEvent.keyDown(window, { key: '2', altKey: true });
    const names = () => Array.from(document.querySelectorAll('tbody td:first-child'), (cell) => cell.textContent);
    expect(names()).toEqual(['Harbour Foods', 'Blue Fleet']);
    const refreshTick = () =>
      act(async () => {
        vi.advanceTimersByTime(60000);
        await new Promise((resolve) => setTimeout(resolve, 0));
      });

    await act(async () => {});
    commits = 0;
    const before = calls.length;
    await refreshTick();
    expect(calls.slice(before)).toEqual(['session', 'snapshot', 'backup_status']);
    expect(commits).toBe(0);

    harbour = 'Harbour Foods Ltd';
    await refreshTick();
    expect(commits).toBeGreaterThan(0);
    expect(names()).toEqual(['Harbour Foods Ltd', 'Blue Fleet']);
  });
});
