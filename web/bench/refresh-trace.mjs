// Refresh benchmark: a workspace of 5,000 leads, 5,000 contacts and 2,000
// deals; the page runs refreshes (session, snapshot, backup status and the
// re-render) on the Leads page while Chromium records a performance trace.
// Prints the longest main-thread tasks seen during the refreshes.
//
//   CRM_TEST_HOST=build/crm-test-host node web/bench/refresh-trace.mjs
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

  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const refreshes = 5;
  const timings = [];
  for (let i = 0; i < refreshes; i++) {
    const started = Date.now();
    const answered = invokes(3); // session, snapshot, backup_status
    await page.clock.runFor(60000);
    await answered;
    await page.clock.runFor(50);
    await page.evaluate(() => document.querySelector('h1').textContent);
    timings.push(Date.now() - started);
  }
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const tasks = trace.traceEvents.filter((event) => event.name === 'RunTask' && event.dur);
  const longest = Math.max(...tasks.map((event) => event.dur)) / 1000;
  const top = tasks.sort((a, b) => b.dur - a.dur).slice(0, 5).map((t) => (t.dur / 1000).toFixed(0));
  console.log(`longest tasks (ms): ${top.join(', ')}`);
  const native = Date.now();
  const size = JSON.stringify((await host.invoke('snapshot')).ok).length;
  console.log(`snapshot over /invoke alone: ${Date.now() - native} ms`);
  console.log(`refreshes: ${timings.map((ms) => `${ms} ms`).join(', ')}; snapshot ${size} bytes`);
  console.log(`longest main-thread task during the refreshes: ${longest.toFixed(1)} ms (${tasks.filter((t) => t.dur > 200000).length} over 200 ms)`);
} finally {
  await browser.close();
  host.stop();
}
