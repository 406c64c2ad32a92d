// Refresh benchmark: a workspace of 5,000 leads, 5,000 contacts and 2,000
// deals; the page runs its periodic refreshes (session, snapshot, backup
// status and whatever re-rendering follows) on the Leads page while Chromium
// records a trace of it. Rounds: the snapshot's reply reaching the page and
// nothing else (the floor, in the same run); refreshes with nothing changed;
// refreshes after another writer changed one lead's status; refreshes after
// it renamed one lead to a name longer than any other. For each round it
// prints, min and median over the refreshes: the longest task of the page's
// main thread (wall and CPU time), the longest apart from receiving the
// replies (their bytes and their decoding into text: the test bridge's
// transport), and the main thread's CPU time in all tasks; then the
// medians' ratios to the floor's.
//
//   CRM_TEST_HOST=build/crm-test-host node web/bench/refresh-trace.mjs [refreshes per round]
// Needs the sqlite3 shell to seed the workspace.
import { execFileSync } from 'node:child_process';
import { adminAccount, launch, openLeadsOnFakeClock, startHost } from '../e2e/harness.mjs';

const seed = `
PRAGMA foreign_keys=ON;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO contacts(name, email, phone, owner, notes, tags)
  SELECT 'Contact ' || i, 'contact' || i || '@example.com', '+1 555 01' || i, 'Ann Admin', 'Met at the fair', 'fair' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO leads(name, company_name, email, phone, source, status, owner, notes)
  SELECT 'Lead ' || i, 'Company ' || (i % 700), 'lead' || i || '@example.com', '+1 555 02' || i, 'Website',
         CASE i % 4 WHEN 0 THEN 'New' WHEN 1 THEN 'Contacted' WHEN 2 THEN 'Qualified' ELSE 'Disqualified' END,
         'Ann Admin', 'Asked for a quotation' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO deals(contact, name, stage, value, currency, probability, expected, next_action, owner)
  SELECT i, 'Deal ' || i,
         CASE i % 6 WHEN 0 THEN 'Discovery' WHEN 1 THEN 'Qualified' WHEN 2 THEN 'Proposal' WHEN 3 THEN 'Negotiation'
                    WHEN 4 THEN 'Won' ELSE 'Lost' END,
         i * 1000, 'USD', 50, '2027-01-01', 'Call back', 'Ann Admin' FROM n;
COMMIT;`;

const refreshes = Number(process.argv[2] ?? 5);
// The list shows the newest lead first and draws only the rows in and near
// its view: the edited lead is its third row, in view.
const editedLead = 4998;
const editedRow = 5000 - editedLead;

const host = await startHost();
const browser = await launch();
try {
  await host.post('/test/account', adminAccount);
  const device = (await host.invoke('session')).ok.device;
  execFileSync('sqlite3', [host.workspaceFile(adminAccount.workspace)], { input: seed });
  const { context, page } = await openLeadsOnFakeClock({ host, browser, device });

  const invokes = (count) =>
    new Promise((resolve) => {
      let seen = 0;
      const onResponse = (response) => {
        if (!response.url().endsWith('/invoke')) return;
        if (++seen === count) {
          page.off('response', onResponse);
          resolve();
        }
      };
      page.on('response', onResponse);
    });

  // Another writer (the sqlite3 shell) changes one lead.
  const writeLead = (assignment) =>
    execFileSync('sqlite3', [host.workspaceFile(adminAccount.workspace)], {
      input: `.timeout 10000\nUPDATE leads SET ${assignment} WHERE id = ${editedLead};`,
    });

  // Waits until the Leads table draws lead ${editedLead}'s row with this text
  // in its cells. (A role query would compute the accessible names of the
  // drawn rows on the page's thread and so spoil the trace.)
  const shows = async (text) => {
    const found = () =>
      page.evaluate(
        ([row, expected]) =>
          document.querySelector(`.record-list tbody tr[aria-rowindex="${row + 2}"]`)?.textContent.includes(expected),
        [editedRow, text],
      );
    for (let tries = 0; !(await found()); tries++) {
      if (tries === 600) throw new Error(`the page never showed ${text}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };

  // The tasks of the renderer's main thread in a trace, longest first: wall
  // time, the thread's own CPU time (which a loaded machine inflates less),
  // and whether the task only received reply bytes from the network (the
  // test bridge's transport, which the window replaces by its own).
  const mainThreadTasks = (trace) => {
    const mains = new Set(
      trace.traceEvents
        .filter((event) => event.ph === 'M' && event.name === 'thread_name' && event.args?.name === 'CrRendererMain')
        .map((event) => `${event.pid}:${event.tid}`),
    );
    const onMain = trace.traceEvents.filter((event) => event.ph === 'X' && mains.has(`${event.pid}:${event.tid}`));
    // Receiving a reply: the bytes arriving, and their decoding into the
    // text that the bridge hands the page, which may run as a task of its own.
    const receiving = onMain.filter(
      (event) =>
        (event.name === 'SimpleWatcher::OnHandleReady' &&
          /data_pipe_bytes_consumer|URLLoaderClient/.test(event.args?.chrome_mojo_event_info?.watcher_notify_interface_tag ?? '')) ||
        event.name === 'TextResourceDecoder::Decode',
    );
    return onMain
      .filter((event) => event.name === 'ThreadControllerImpl::RunTask' && event.dur)
      .map((event) => ({
        wall: event.dur / 1000,
        cpu: (event.tdur ?? 0) / 1000,
        transport: receiving.some((inner) => inner.tid === event.tid && inner.ts >= event.ts && inner.ts + inner.dur <= event.ts + event.dur),
      }))
      .sort((a, b) => b.wall - a.wall);
  };

  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };

  // Runs `body` once per refresh, each under its own trace. Per refresh:
  // the longest main-thread task, the longest apart from receiving replies,
  // and the main thread's CPU time in all tasks.
  const traced = async (label, body) => {
    const runs = { longest: [], cpu: [], page: [], total: [] };
    for (let i = 0; i < refreshes; i++) {
      await browser.startTracing(page, { categories: ['toplevel', 'blink'] });
      await body(i);
      const tasks = mainThreadTasks(JSON.parse((await browser.stopTracing()).toString()));
      runs.longest.push(tasks[0].wall);
      runs.cpu.push(tasks[0].cpu);
      runs.page.push(tasks.find((task) => !task.transport)?.wall ?? 0);
      runs.total.push(tasks.reduce((sum, task) => sum + task.cpu, 0));
    }
    const shown = (name, values) => `${name} min ${Math.min(...values).toFixed(1)}, median ${median(values).toFixed(1)}`;
    console.log(
      `${label} (ms): ${shown('longest task', runs.longest)} [${runs.longest.map((ms) => ms.toFixed(0)).join(', ')}]; ` +
        `${shown('its CPU time', runs.cpu)}; ${shown('longest apart from receiving replies', runs.page)}; ` +
        `${shown('main-thread CPU time', runs.total)}`,
    );
    return { wall: median(runs.longest), cpu: median(runs.cpu), total: median(runs.total) };
  };

  // One periodic refresh: session, snapshot and backup status answered, then
  // the page settled showing `text`.
  const refresh = async (text) => {
    const answered = invokes(3);
    await page.clock.runFor(60000);
    await answered;
    await shows(text);
    await page.clock.runFor(50);
    await page.evaluate(() => document.querySelector('h1').textContent);
  };

  const statuses = ['Contacted', 'Qualified'];
  const rounds = {
    // The floor: the snapshot's reply reaching the page as text, and nothing
    // else.
    'snapshot reply alone': () =>
      page.evaluate(
        (token) =>
          fetch('/invoke', {
            method: 'POST',
            headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
            body: JSON.stringify({ cmd: 'snapshot', args: {} }),
          }).then((response) => response.text().then((text) => text.length)),
        host.token,
      ),
    'nothing changed': () => refresh(`Lead ${editedLead}`),
    "one lead's status changed": (i) => {
      writeLead(`status = '${statuses[i % 2]}'`);
      return refresh(statuses[i % 2]);
    },
    // A name longer than any other widens the table's first column: every
    // drawn row takes the new column widths.
    'one lead renamed, wider than all': (i) => {
      writeLead(`name = 'Lead ${editedLead} renamed ${i}'`);
      return refresh(`Lead ${editedLead} renamed ${i}`);
    },
  };
  const longest = {};
  await shows(`Lead ${editedLead}`);
  for (const [label, body] of Object.entries(rounds)) longest[label] = await traced(label, body);
  const floor = longest['snapshot reply alone'];
  for (const [label, task] of Object.entries(longest)) {
    console.log(
      `${label}, medians against the reply alone: longest task ${(task.wall / floor.wall).toFixed(2)} times ` +
        `(its CPU time ${(task.cpu / floor.cpu).toFixed(2)} times); main-thread CPU time ${(task.total / floor.total).toFixed(2)} times`,
    );
  }
} finally {
  await browser.close();
  host.stop();
}
