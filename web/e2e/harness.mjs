// Runs the real interface in Debian's Chromium against crm-test-host: the
// host serves the embedded assets and answers /invoke; a bridge installed
// before the page loads sends the page's calls there with the token.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const hostProgram = process.env.CRM_TEST_HOST;
if (!hostProgram) throw new Error('CRM_TEST_HOST must name the crm-test-host program');
// The development CRM service, for the suites that sign in through one; by
// default the one built beside the test host.
const devServiceProgram = process.env.CRM_DEV_SERVICE ?? join(dirname(hostProgram), 'crm-dev-service');

export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-first-run',
];

// `options`: further options of crm-test-host.
export async function startHost(options = []) {
  const dataDir = mkdtempSync(join(tmpdir(), 'velmar-e2e-'));
  const token = 'e2e-token';
  const child = spawn(hostProgram, ['--data-dir', dataDir, '--token', token, '--machine-id', 'e2e-machine', ...options], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`crm-test-host exited with ${code}`)));
  });
  const origin = first.replace('listening ', '');
  const post = async (path, body) => {
    const response = await fetch(origin + path, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return response.json();
  };
  const get = async (path) => (await fetch(origin + path, { headers: { Authorization: `Bearer ${token}` } })).json();
  return {
    origin,
    token,
    dataDir,
    post,
    get,
    invoke: (cmd, args = {}) => post('/invoke', { cmd, args }),
    workspaceFile: (workspace) =>
      join(dataDir, 'workspaces', createHash('sha256').update(workspace).digest('hex'), 'velmarcrm.db'),
    stop() {
      child.kill();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// The development CRM service on a free loopback port, with its own
// certificate authority: `hostOptions` point a test host at it.
export async function startDevService() {
  const dataDir = mkdtempSync(join(tmpdir(), 'velmar-e2e-service-'));
  const child = spawn(devServiceProgram, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`crm-dev-service exited with ${code}`)));
  });
  return {
    hostOptions: ['--crm-service', first.replace('listening ', ''), '--crm-ca', join(dataDir, 'tls', 'ca.pem')],
    stop() {
      child.kill();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
}

// A browser context whose pages reach the host through the test bridge,
// which, like the window, hands the page each reply as its text (or as bytes
// for the periodic refresh's calls), and counts in `velmarBridgeOpen` the
// requests not yet answered. `guideDone` stores the tour flag for the given
// installation and workspace.
export async function desktopContext(browser, host, { guideDone } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 850 } });
  await context.addInitScript(
    ({ token, flag }) => {
      window.velmarBridgeOpen = 0;
      const send = (message) => {
        window.velmarBridgeOpen++;
        return fetch('/invoke', {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(message),
        });
      };
      const done = () => window.velmarBridgeOpen--;
      window.velmarBridge = {
        post: (message) =>
          send(message)
            .then((response) => response.text())
            .finally(done),
        // The periodic refresh's calls, answered as bytes as the window answers the snapshot.
        read: (cmd) =>
          send({ cmd, args: {} })
            .then((response) => response.arrayBuffer())
            .finally(done),
      };
      if (flag) localStorage.setItem(flag, 'done');
    },
    { token: host.token, flag: guideDone ? `velmar.crm.sales.guide.${guideDone.device}.${guideDone.workspace}` : null },
  );
  return context;
}

export const adminAccount = {
  workspace: 'ws-e2e',
  user: 'u-1',
  profile_token: 'token-1',
  name: 'Ann Admin',
  email: 'ann@example.com',
  role: 'administrator',
};

// The set-up of a suite, registered on the enclosing describe: crm-test-host
// (with `account` signed in, when given, and the further `options`) and a
// browser, both ended with the suite. `ready` receives {host, browser,
// device} before the first test, to keep them and to seed the workspace.
function hostSuite(account, ready, options) {
  let host;
  let browser;
  before(async () => {
    host = await startHost(options);
    if (account) assert.deepEqual(await host.post('/test/account', account), { ok: null });
    const device = (await host.invoke('session')).ok.device;
    browser = await launch();
    await ready({ host, browser, device });
  });
  after(async () => {
    await browser?.close();
    host?.stop();
  });
}

// The signed-in suites: the administrator is signed in.
export const signedInSuite = (ready) => hostSuite(adminAccount, ready);

// A suite of another signed-in account, or of the host with further options.
export const signedInAsSuite = (account, ready, options) => hostSuite(account, ready, options);

// The suites of the sign-in screen: nobody is signed in.
export const signedOutSuite = (ready, options) => hostSuite(null, ready, options);

// Waits until every request that the page has sent through the bridge is
// answered. The page posts a command from the very handler of the event that
// asks for it, so once an input has been dispatched, what it sent has been
// received by the host when this returns.
export function bridgeAnswered(page) {
  return page.waitForFunction(() => window.velmarBridgeOpen === 0);
}

// Runs in the page on an element (`locator.evaluate(wholeInSight)`): whether
// its corners and middle are its own, that is inside the window and under
// nothing else, such as a dialog's header or footer.
export function wholeInSight(element) {
  const box = element.getBoundingClientRect();
  const points = [
    [box.left + 2, box.top + 2],
    [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
    [box.right - 2, box.bottom - 2],
  ];
  return points.every(([x, y]) => element.contains(document.elementFromPoint(x, y)));
}

// Reads `read()` until `done` holds for what it read, at most `tries` times,
// 50 ms apart, and gives the last value read: for what the host records on
// requests of their own, which arrive in no set order.
export async function poll(read, done, tries = 100) {
  let value = await read();
  for (let tried = 1; tried < tries && !done(value); tried++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    value = await read();
  }
  return value;
}

// The window operations that the host has recorded, without the theme that
// the page passes on at start.
export async function windowOperations(host) {
  return (await host.get('/test/window')).ok.filter((call) => !call.startsWith('set_theme '));
}

// The window operations once the host has recorded `count` of them.
export function windowOperationsAfter(host, count) {
  return poll(() => windowOperations(host), (calls) => calls.length >= count);
}

// The page's input for a new lead named `name`, every other member empty
// unless `fields` gives it.
export const newLead = (name, fields = {}) => ({
  name,
  owner: adminAccount.name,
  status: 'New',
  company_name: '',
  email: '',
  phone: '',
  source: 'Website',
  notes: '',
  company: null,
  contact: null,
  link_existing_contact: false,
  follow_up: '',
  ...fields,
});

// Opens the app in a new desktop context with the tour already done. The
// page's uncaught errors, and with `consoleErrors` its console errors, are
// collected in `failures`.
export async function openApp({ host, browser, device }, { consoleErrors = false } = {}) {
  const context = await desktopContext(browser, host, { guideDone: { device, workspace: adminAccount.workspace } });
  const page = await context.newPage();
  const failures = [];
  page.on('pageerror', (error) => failures.push(error.message));
  if (consoleErrors) page.on('console', (message) => message.type() === 'error' && failures.push(message.text()));
  await page.goto(host.origin + '/');
  return { context, page, failures };
}

// Opens the Leads page with the tour done, on a fake clock: the shell's
// periodic refresh (every 60 s) runs when the test moves the clock on.
export async function openLeadsOnFakeClock({ host, browser, device }) {
  const context = await desktopContext(browser, host, { guideDone: { device, workspace: adminAccount.workspace } });
  await context.clock.install();
  const page = await context.newPage();
  await page.goto(host.origin + '/');
  await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
  await page.keyboard.press('Alt+2');
  await page.getByRole('heading', { level: 1, name: 'Leads' }).waitFor();
  return { context, page };
}
