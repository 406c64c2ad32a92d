// Refresh benchmark: a workspace of 5,000 leads, 5,000 contacts and 2,000
// deals; the page runs its periodic refreshes (session, snapshot, backup
// status and whatever re-rendering follows) on the Leads page while Chromium
// records a trace of it. Rounds: the snapshot's reply reaching the page and
// nothing else (the floor, in the same run); refreshes with nothing changed;
// refreshes after another writer changed one lead's status; refreshes after
// it renamed one lead to a name longer than any other. For each round it
// prints the longest task of the page's main thread in each refresh (wall
// and CPU time: min and median) and the medians' ratio to the floor's.
//
//   CRM_TEST_HOST=build/crm-test-host node web/bench/refresh-trace.mjs [refreshes per round]
// Needs the sqlite3 shell to seed the workspace.
import { execFileSync } from 'node:child_process';
import { adminAccount, desktopContext, launch, startHost } from '../e2e/harness.mjs';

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
const editedLead = 2500;

const host = await startHost();
const browser = await launch();
try {
  await host.post('/test/account', adminAccount);
  const device = (await host.invoke('session')).ok.device;
  execFileSync('sqlite3', [host.workspaceFile(adminAccount.workspace)], { input: seed });
  const context = await desktopContext(browser, host, { guideDone: { device, workspace: adminAccount.workspace } });
  // The shell's periodic refresh runs on a 60 s timer: a fake clock fires it.
  await context.clock.install();
  const page = await context.newPage();
  await page.goto(host.origin + '/');
  await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
  await page.keyboard.press('Alt+2');
  await page.getByRole('heading', { level: 1, name: 'Leads' }).waitFor();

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
      input: `UPDATE leads SET ${assignment} WHERE id = ${editedLead};`,
    });

  // Waits until the Leads table shows lead ${editedLead} with this text in
  // its cells. (A role query would compute the accessible names of thousands
  // of rows on the page's thread and so spoil the trace.)
  const shows = async (text) => {
    const found = () =>
      page.evaluate(
        ([row, expected]) => document.querySelectorAll('tbody tr')[row]?.textContent.includes(expected),
        [5000 - editedLead, text],
      );
    for (let tries = 0; !(await found()); tries++) {
      if (tries === 600) throw new Error(`the page never showed ${text}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };

  // The longest tasks of the renderer's main thread in a trace: wall time
  // and the thread's own CPU time (which a loaded machine inflates less).
  const mainThreadTasks = (trace) => {
    const mains = new Set(
      trace.traceEvents
        .filter((event) => event.ph === 'M' && event.name === 'thread_name' && event.args?.name === 'CrRendererMain')
        .map((event) => `${event.pid}:${event.tid}`),
    );
    return trace.traceEvents
      .filter((event) => event.name === 'ThreadControllerImpl::RunTask' && event.dur && mains.has(`${event.pid}:${event.tid}`))
      .map((event) => ({ wall: event.dur / 1000, cpu: (event.tdur ?? 0) / 1000 }))
      .sort((a, b) => b.wall - a.wall);
  };

  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };

  // Runs `body` once per refresh, each under its own trace, and keeps each
  // run's longest main-thread task.
  const traced = async (label, body) => {
    const runs = [];
    for (let i = 0; i < refreshes; i++) {
      await browser.startTracing(page, { categories: ['toplevel'] });
      await body(i);
      runs.push(mainThreadTasks(JSON.parse((await browser.stopTracing()).toString()))[0]);
    }
    const wall = runs.map((task) => task.wall);
    const cpu = runs.map((task) => task.cpu);
    const figures = { wall: median(wall), cpu: median(cpu) };
    console.log(
      `${label}: longest main-thread task per refresh (ms): ${runs.map((task) => task.wall.toFixed(1)).join(', ')}; ` +
        `min ${Math.min(...wall).toFixed(1)}, median ${figures.wall.toFixed(1)}; ` +
        `its CPU time min ${Math.min(...cpu).toFixed(1)}, median ${figures.cpu.toFixed(1)}`,
    );
    return figures;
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
    // A name longer than any other widens the table's first column, so every
    // row of the table is laid out again.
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
      `median longest task, ${label}: ${(task.wall / floor.wall).toFixed(2)} times the reply alone ` +
        `(CPU time ${(task.cpu / floor.cpu).toFixed(2)} times)`,
    );
  }
} finally {
  await browser.close();
  host.stop();
}
