import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import {
  adminAccount,
  launch,
  newLead,
  openApp,
  openLeadsOnFakeClock,
  poll,
  signedInSuite,
  startHost,
  windowOperationsAfter,
} from './harness.mjs';

describe('interface shell in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;

  signedInSuite((started) => {
    ({ host, browser, device } = started);
  });

  const openShell = async () => {
    const { context, page, failures } = await openApp({ host, browser, device }, { consoleErrors: true });
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    return { context, page, failures };
  };

  it('serves the interface under the content security policy and renders the workspace', async () => {
    const response = await fetch(host.origin + '/leads');
    const policy = response.headers.get('content-security-policy');
    assert.match(policy, /^default-src 'self'; img-src 'self' data: https:\/\/lh3\.googleusercontent\.com /);
    assert.match(policy, /connect-src 'self'[;\s]/);
    assert.match(policy, /object-src 'none'$/);
    assert.match(await response.text(), /<div id="root"><\/div>/);

    const { context, page, failures } = await openShell();
    const sidebar = page.locator('.sidebar');
    assert.equal(await sidebar.locator('.workspace-pill strong').textContent(), 'Ann Admin');
    assert.match(await sidebar.locator('.workspace-pill small').textContent(), /^Administrator · (Network available|Offline)$/);
    assert.equal(await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button').count(), 9);
    assert.equal(await page.locator('.nav-item.active').textContent(), 'Overview');
    // An administrator without a backup is reminded on My Day.
    assert.match(await page.locator('.backup-reminder').textContent(), /No verified local backup yet\. Save a copy to another drive\./);
    assert.equal(await page.locator('.workspace-notice .notice-count').textContent(), '0');
    // Fonts and images come from the embedded assets.
    const loaded = await page.evaluate(async () => {
      const faces = [...(await document.fonts.load('14px "Inter CRM"')), ...(await document.fonts.load('14px Manrope'))];
      return faces.map((face) => `${face.family} ${face.status}`);
    });
    assert.deepEqual(loaded, ['Inter CRM loaded', 'Manrope loaded']);
    assert.equal(await page.locator('.crm-brand .wordmark').evaluate((img) => img.naturalWidth > 0), true);
    if (process.env.E2E_ARTIFACTS) await page.screenshot({ path: `${process.env.E2E_ARTIFACTS}/e2e-shell.png` });
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('navigates by click and by Alt+digit, except while typing', async () => {
    const { context, page } = await openShell();
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Leads' }).click();
    await page.getByRole('heading', { level: 1, name: 'Leads' }).waitFor();
    assert.equal(await page.locator('.breadcrumb strong').textContent(), 'Leads');
    assert.equal(await page.locator('.backup-reminder').count(), 0);

    await page.keyboard.press('Alt+3');
    await page.getByRole('heading', { level: 1, name: 'Pipeline' }).waitFor();
    await page.keyboard.press('Alt+0');
    assert.equal(await page.locator('h1').textContent(), 'Pipeline');

    await page.evaluate(() => {
      const box = document.createElement('input');
      box.id = 'typing';
      document.querySelector('.crm-content').prepend(box);
    });
    await page.locator('#typing').focus();
    await page.keyboard.press('Alt+2');
    assert.equal(await page.locator('h1').textContent(), 'Pipeline');

    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    await page.getByRole('heading', { level: 1, name: 'Settings & customization' }).waitFor();
    assert.equal(await page.locator('.page-eyebrow').textContent(), 'MAKE THIS SPACE YOURS');
    await context.close();
  });

  // The theme that the page last passed on to the window, once it is `expected`.
  const windowTheme = (expected) =>
    poll(
      async () => (await host.get('/test/window')).ok.filter((call) => call.startsWith('set_theme ')).at(-1),
      (last) => last === expected,
    );

  it('keeps the chosen theme across a reload, and the window follows it', async () => {
    const { context, page } = await openShell();
    const initial = await page.evaluate(() => document.documentElement.dataset.theme);
    assert.equal(await windowTheme(`set_theme ${initial}`), `set_theme ${initial}`);
    const other = initial === 'dark' ? 'Light' : 'Dark';
    await page.locator('.topbar').getByRole('button', { name: other }).click();
    const chosen = other.toLowerCase();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), chosen);
    assert.equal(await windowTheme(`set_theme ${chosen}`), `set_theme ${chosen}`);
    await page.reload();
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), chosen);
    assert.equal(await page.locator('.topbar').getByRole('button', { name: other }).getAttribute('aria-pressed'), 'true');
    const sidebar = await page.locator('.sidebar').evaluate((element) => getComputedStyle(element).backgroundColor);
    assert.equal(sidebar, chosen === 'dark' ? 'rgb(40, 49, 60)' : 'rgb(247, 250, 255)');
    await context.close();
  });

  it('narrows the frame for small windows and prints only the open dialog', async () => {
    const { context, page } = await openShell();
    const shown = (selector) => page.locator(selector).first().evaluate((element) => getComputedStyle(element).display !== 'none');
    const width = (selector) => page.locator(selector).evaluate((element) => element.getBoundingClientRect().width);
    assert.equal(await width('.sidebar'), 236);
    assert.equal(await shown('.nav-item span'), true);
    assert.equal(await shown('.top-guide span'), true);

    await page.setViewportSize({ width: 900, height: 700 });
    assert.equal(await width('.sidebar'), 236);
    assert.equal(await shown('.nav-item span'), false);
    assert.equal(await shown('.top-guide span'), false);
    assert.equal(await width('.top-guide'), 31);
    await page.setViewportSize({ width: 840, height: 700 });
    assert.equal(await width('.sidebar'), 220);

    await page.getByRole('button', { name: 'Shortcuts' }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('heading', { level: 2 }).textContent(), 'Keyboard shortcuts');
    assert.equal(await dialog.locator('dt').count(), 9);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await shown('.sidebar'), false);
    assert.equal(await shown('.crm-main'), false);
    assert.equal(await shown('.crm-dialog > header'), false);
    assert.equal(await shown('.shortcut-list'), true);
    await page.emulateMedia({ media: 'screen' });
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    await context.close();
  });

  it('passes window operations to the host and refuses other framework commands', async () => {
    const { context, page } = await openShell();
    // Each call travels on its own HTTP request, so wait for one before the
    // next. The theme each page passes on at start is checked above.
    const callsAfter = (count) => windowOperationsAfter(host, count);
    await page.getByRole('button', { name: 'Minimize' }).click();
    assert.deepEqual(await callsAfter(1), ['minimize']);
    await page.getByRole('button', { name: 'Maximize or restore' }).click();
    assert.deepEqual(await callsAfter(2), ['minimize', 'toggle_maximize']);
    // The bar itself is the drag region; its breadcrumb is not. A double
    // press starts a drag, then toggles the maximized state.
    await page.locator('.breadcrumb').click();
    await page.locator('.topbar').dblclick({ position: { x: 260, y: 12 } });
    const calls = await callsAfter(4);
    assert.equal(calls.length, 4);
    assert.deepEqual(calls.slice(2).sort(), ['start_dragging', 'toggle_maximize']);
    const refused = await page.evaluate(() =>
      window.velmarBridge.post({ cmd: 'plugin:process|restart', args: {} }).then((text) => JSON.parse(text)),
    );
    assert.deepEqual(refused, { err: 'plugin:process|restart not allowed on window "main"' });
    await context.close();
  });

  it('shows after the periodic refresh what another writer changed, and keeps showing it when nothing changed', async () => {
    const lead = (name) => newLead(name);
    const id = (await host.invoke('change', { action: 'lead', input: lead('Quay order') })).ok;
    const { context, page } = await openLeadsOnFakeClock({ host, browser, device });
    await page.getByRole('button', { name: 'Quay order', exact: true }).waitFor();
    const refresh = async () => {
      const answered = new Promise((resolve) => {
        const seen = [];
        const onResponse = (response) => {
          if (response.url().endsWith('/invoke') && seen.push(response) === 3) {
            page.off('response', onResponse);
            resolve(Promise.all(seen.map((r) => r.finished())));
          }
        };
        page.on('response', onResponse);
      });
      await page.clock.runFor(60000);
      await answered;
    };

    const renamed = await host.invoke('change', { action: 'lead', input: { ...lead('Quay order, renamed'), id } });
    assert.equal(renamed.ok, id);
    await refresh();
    await page.getByRole('button', { name: 'Quay order, renamed', exact: true }).waitFor();

    await refresh();
    await page.clock.runFor(50);
    assert.deepEqual(await page.locator('tbody td:first-child').allTextContents(), ['Quay order, renamed']);
    assert.equal(await page.locator('.crm-notice').count(), 0);
    await context.close();
  });

  it('starts a page that the user goes to at its top, however far the last one was scrolled', async () => {
    // Lists long enough to scroll far.
    for (let index = 1; index <= 60; index++) {
      for (const action of ['contact', 'company']) {
        const input = { name: `Scrolled ${action} ${index}`, owner: adminAccount.name };
        assert.equal(typeof (await host.invoke('change', { action, input })).ok, 'number');
      }
    }
    const item = (page, name) => page.locator(`.sidebar [data-guide-page="${name}"]`);
    const cases = [
      [{ width: 820, height: 580 }, 'Settings', (page) => page.keyboard.press('Alt+9'), 'Reports'],
      [{ width: 1280, height: 850 }, 'Contacts', (page) => page.keyboard.press('Alt+8'), 'Companies'],
      [{ width: 820, height: 580 }, 'Companies', (page) => item(page, 'Contacts').click(), 'Contacts'],
    ];
    const seen = [];
    for (const [size, from, go, to] of cases) {
      const { context, page } = await openShell();
      await page.setViewportSize(size);
      await item(page, from).click();
      await page.locator(`.nav-item.active[data-guide-page="${from}"]`).waitFor();
      const scrolled = await page.locator('.crm-main').evaluate((main) => {
        main.scrollTop = main.scrollHeight;
        return main.scrollTop;
      });
      assert.ok(scrolled > 200, `${from} scrolls only ${scrolled}px`);
      await go(page);
      await page.locator(`.nav-item.active[data-guide-page="${to}"]`).waitFor();
      seen.push({ to, top: await page.locator('.crm-main').evaluate((main) => main.scrollTop) });
      await context.close();
    }
    assert.deepEqual(
      seen,
      cases.map(([, , , to]) => ({ to, top: 0 })),
    );
  });

  it('shows a failed command with its error text unchanged', async () => {
    const { context, page } = await openShell();
    // Damage the workspace database: the next refresh's `snapshot` fails
    // with the database engine's own text.
    writeFileSync(host.workspaceFile(adminAccount.workspace), 'this is not a database, <b>really</b> {{x}}'.repeat(200));
    const expected = (await host.invoke('snapshot')).err;
    assert.ok(expected, 'snapshot should fail on a damaged workspace');
    await page.reload();
    const notice = page.locator('.crm-notice');
    await notice.waitFor();
    assert.equal(await notice.textContent(), expected);
    await context.close();
  });
});

describe('outside the desktop host', () => {
  it('shows the sign-in screen with the notice and calls nothing', async () => {
    const host = await startHost();
    const browser = await launch();
    try {
      const page = await browser.newPage();
      const calls = [];
      page.on('request', (request) => request.url().endsWith('/invoke') && calls.push(request.url()));
      await page.goto(host.origin + '/');
      const notice = page.locator('.crm-notice');
      await notice.waitFor();
      assert.equal(await notice.textContent(), 'Open the desktop app.');
      assert.equal(await page.locator('.crm-window-controls').count(), 0);
      assert.deepEqual(calls, []);
    } finally {
      await browser.close();
      host.stop();
    }
  });
});
