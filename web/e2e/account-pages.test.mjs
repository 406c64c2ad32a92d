import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  adminAccount,
  bridgeAnswered,
  desktopContext,
  launch,
  openApp,
  signedInSuite,
  signedOutSuite,
  startDevService,
  startHost,
  wholeInSight,
  windowOperations,
  windowOperationsAfter,
} from './harness.mjs';

const sizes = [
  { width: 1280, height: 850 },
  { width: 820, height: 580 },
];


describe('sign-in screen in Chromium', () => {
  let host;
  let browser;

  signedOutSuite((started) => {
    ({ host, browser } = started);
  });

  it('offers both modes with the form rules, explains a missing service, and drags the window from plain areas', async () => {
    const context = await desktopContext(browser, host);
    const page = await context.newPage();
    await page.goto(host.origin + '/');
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    // This host has no CRM service address built in.
    assert.equal(await page.locator('.crm-notice').textContent(), 'CRM account service is not configured in this build.');
    assert.equal(await page.locator('.auth-submit').isDisabled(), true);
    assert.equal(await page.locator('.google-button').isDisabled(), true);
    assert.equal(await page.locator('.auth-register-preview').getAttribute('aria-hidden'), 'true');
    assert.equal(await page.locator('.auth-preview-bars span').count(), 7);

    const password = page.getByLabel('Password');
    await password.fill('1234567');
    assert.equal(await password.evaluate((input) => input.checkValidity()), true);
    await page.getByRole('tab', { name: 'Create account' }).click();
    await page.getByRole('heading', { name: 'Create your account' }).waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Create account' }).getAttribute('aria-selected'), 'true');
    const labels = await page.locator('.auth-form label').evaluateAll((all) => all.map((label) => label.firstChild.textContent));
    assert.deepEqual(labels, ['Your name', 'Company name', 'Phone', 'Country', 'Business address', 'Email address', 'Password']);
    // The form was rebuilt: nothing typed survives, and 7 characters no longer do.
    assert.equal(await password.inputValue(), '');
    await password.fill('1234567');
    assert.equal(await password.evaluate((input) => input.checkValidity()), false);
    await page.getByLabel('Email address').fill('not an address');
    assert.equal(await page.getByLabel('Email address').evaluate((input) => input.checkValidity()), false);

    await page.locator('.auth-story h1').click();
    assert.deepEqual(await windowOperationsAfter(host, 1), ['start_dragging']);
    await page.locator('.auth-story h1').click({ button: 'right' });
    await page.locator('.auth-form label').first().click();
    await page.getByLabel('Your name').click();
    // A drag that these presses started would have been sent by now.
    await bridgeAnswered(page);
    assert.deepEqual(await windowOperations(host), ['start_dragging']);
    await context.close();
  });
});

describe('sign-in refused by the development CRM service in Chromium', () => {
  let service;
  let host;
  let browser;
  const email = 'taken@example.test';

  before(async () => {
    service = await startDevService();
    host = await startHost(service.hostOptions);
    // The e-mail address already has an account; nobody is signed in.
    const signUp = { email, password: 'correct horse', name: 'Tara Taken', signup: true, companyName: 'Taken Traders', phone: '', country: '', address: '' };
    assert.deepEqual(await host.invoke('login', signUp), { ok: null });
    assert.deepEqual(await host.invoke('logout'), { ok: null });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    host?.stop();
    service?.stop();
  });

  it('brings the refusal into view at both window sizes, for a sign-in and for a sign-up', async () => {
    const cases = [
      ['Sign in', { 'Email address': email, Password: 'wrong password' }, 'Incorrect e-mail address or password.'],
      [
        'Create account',
        { 'Your name': 'Tara Again', 'Company name': 'Taken Traders', 'Email address': email, Password: 'another password' },
        'An account with this e-mail address already exists.',
      ],
    ];
    const seen = [];
    for (const size of sizes) {
      for (const [mode, fields, refusal] of cases) {
        const context = await desktopContext(browser, host);
        const page = await context.newPage();
        await page.setViewportSize(size);
        await page.goto(host.origin + '/');
        await page.getByRole('tab', { name: mode }).click();
        for (const [label, value] of Object.entries(fields)) await page.getByLabel(label, { exact: true }).fill(value);
        await page.locator('.auth-submit').click();
        const line = page.locator('.crm-notice', { hasText: refusal });
        await line.waitFor();
        seen.push({ size: `${size.width}x${size.height}`, mode, inSight: await line.evaluate(wholeInSight) });
        await context.close();
      }
    }
    assert.deepEqual(
      seen,
      sizes.flatMap((size) => cases.map(([mode]) => ({ size: `${size.width}x${size.height}`, mode, inSight: true }))),
    );
  });
});

describe('settings and the tour in Chromium', () => {
  let host;
  let browser;
  let device;
  let folder;

  signedInSuite((started) => {
    ({ host, browser, device } = started);
    folder = mkdtempSync(join(tmpdir(), 'velmar-e2e-backups-'));
  });

  after(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it('saves and restores a backup from Settings and shows the services', async () => {
    const { context, page } = await openApp({ host, browser, device });
    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    await page.getByRole('heading', { name: 'A familiar identity' }).waitFor();
    const facts = await page.locator('.settings-facts div').evaluateAll((rows) => rows.map((row) => row.textContent));
    assert.deepEqual(facts, ['Account nameAnn Admin', 'Email addressann@example.com', 'RoleAdministrator', 'Workspace IDws-e2e']);

    const rail = page.getByRole('navigation', { name: 'Settings sections' });
    await rail.getByRole('button', { name: /Backups & recovery/ }).click();
    await page.getByText('No verified backup recorded on this device.').waitFor();
    assert.equal(await page.locator('.settings-focus-card .backup-reminder').count(), 1);

    const file = join(folder, 'copy.crmbackup');
    await host.post('/test/dialogs', { answers: [file] });
    await page.getByRole('button', { name: 'Save backup' }).click();
    await page.locator('.crm-notice', { hasText: 'Backup verified' }).waitFor();
    assert.equal(await page.locator('.crm-notice').textContent(), `Backup verified · ${file}`);
    await page.getByText(/^Last verified backup: /).waitFor();
    assert.equal(await page.locator('.settings-focus-card .backup-reminder').count(), 0);

    // Declined: nothing is sent, so the scripted answer stays unused.
    page.once('dialog', (box) => box.dismiss());
    await page.getByRole('button', { name: 'Restore backup' }).click();
    page.once('dialog', (box) => {
      assert.equal(box.message(), 'Replace this workspace with a validated backup?');
      box.accept();
    });
    await host.post('/test/dialogs', { answers: [file] });
    await page.getByRole('button', { name: 'Restore backup' }).click();
    await page.locator('.crm-notice', { hasText: 'Workspace restored' }).waitFor();
    assert.equal(await page.locator('.crm-notice').textContent(), `Workspace restored · ${file}`);

    await rail.getByRole('button', { name: /Connected services/ }).click();
    assert.match(await page.locator('.settings-facts').textContent(), /CRM portalUnconfigured/);
    await rail.getByRole('button', { name: /Software updates/ }).click();
    await page.locator('.app-updates').getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('.update-status-pill.phase-error').waitFor();
    assert.match(await page.locator('.app-updates').textContent(), /Installed version: v1\.0\.0/);
    await context.close();
  });

  it("keeps a section's message to that section: opening another one clears it", async () => {
    const { context, page } = await openApp({ host, browser, device });
    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    const rail = page.getByRole('navigation', { name: 'Settings sections' });
    await rail.getByRole('button', { name: /Backups & recovery/ }).click();
    // A target in a folder that does not exist: the copy fails.
    await host.post('/test/dialogs', { answers: [join(folder, 'missing', 'copy.crmbackup')] });
    await page.getByRole('button', { name: 'Save backup' }).click();
    const message = page.locator('.settings-cards .crm-notice');
    await message.waitFor();
    assert.doesNotMatch(await message.textContent(), /^Backup verified/);
    await rail.getByRole('button', { name: /Appearance/ }).click();
    await page.getByText('Choose how Velmar CRM looks on this device.').waitFor();
    assert.equal(await message.count(), 0);
    await context.close();
  });

  it('runs the tour on a first opening and blocks the rest of the window', async () => {
    const context = await desktopContext(browser, host);
    const page = await context.newPage();
    await page.goto(host.origin + '/');
    const guide = page.getByRole('dialog', { name: 'Getting started guide' });
    await guide.getByRole('heading', { name: 'Start with My Day' }).waitFor();
    assert.equal(await guide.isVisible(), true);
    const target = page.locator('.nav-item.guide-target');
    assert.equal(await target.getAttribute('data-guide-page'), 'My Day');
    // The shade takes a click on another sidebar item.
    const contacts = await page.locator('.nav-item[data-guide-page="Contacts"]').boundingBox();
    await page.mouse.click(contacts.x + contacts.width / 2, contacts.y + contacts.height / 2);
    await page.keyboard.press('Alt+2');
    assert.equal(await page.locator('h1').textContent(), 'Sales overview');

    await target.click();
    await guide.getByRole('heading', { name: 'Capture a lead' }).waitFor();
    const card = await page.locator('.guide-card').boundingBox();
    const item = await page.locator('.nav-item[data-guide-page="Leads"]').boundingBox();
    assert.equal(Math.round(card.x), Math.round(item.x + item.width + 20));
    for (const step of ['Move deals forward', 'Prepare a quotation', 'Review your results', 'Manage your workspace']) {
      await guide.getByRole('button', { name: 'Next' }).click();
      await guide.getByRole('heading', { name: step }).waitFor();
    }
    assert.equal(await page.locator('h1').textContent(), 'Sales overview');
    await page.locator('.nav-item.guide-target').click();
    await page.getByRole('heading', { level: 1, name: 'Settings & customization' }).waitFor();
    assert.equal(await guide.count(), 0);
    const key = `velmar.crm.sales.guide.${device}.${adminAccount.workspace}`;
    assert.equal(await page.evaluate((name) => localStorage.getItem(name), key), 'done');

    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /Getting started/ }).click();
    await page.getByRole('button', { name: 'Replay guide' }).click();
    await guide.getByRole('heading', { name: 'Start with My Day' }).waitFor();
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    await context.close();
  });

  it("keeps the tour's item and the current page's item in the sidebar's view in the smallest window", async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.setViewportSize({ width: 820, height: 580 });
    // Whether the page's item lies wholly in the navigation's view, and the
    // card's top against where the placement puts it beside the item as it stands.
    const where = (name) =>
      page.evaluate((wanted) => {
        const view = document.querySelector('.sidebar-menu').getBoundingClientRect();
        const item = document.querySelector(`.nav-item[data-guide-page="${wanted}"]`).getBoundingClientRect();
        const card = document.querySelector('.guide-card')?.getBoundingClientRect();
        return {
          page: wanted,
          inView: item.top >= view.top - 0.5 && item.bottom <= view.bottom + 0.5,
          besideItem: card ? Math.round(card.top) === Math.round(Math.min(Math.max(16, item.top - 8), Math.max(16, innerHeight - 330))) : null,
        };
      }, name);
    const guide = page.getByRole('dialog', { name: 'Getting started guide' });
    await page.getByRole('button', { name: 'Guide' }).click();
    const seen = [];
    for (const [name, title] of [
      ['My Day', 'Start with My Day'],
      ['Leads', 'Capture a lead'],
      ['Pipeline', 'Move deals forward'],
      ['Quotations', 'Prepare a quotation'],
      ['Reports', 'Review your results'],
      ['Settings', 'Manage your workspace'],
    ]) {
      await guide.getByRole('heading', { name: title }).waitFor();
      seen.push(await where(name));
      await guide.getByRole('button', { name: /^(Next|Finish)$/ }).click();
    }
    await guide.waitFor({ state: 'detached' });
    // Page keys, down the list and back up.
    for (const [key, name] of [
      ['Alt+9', 'Reports'],
      ['Alt+1', 'My Day'],
    ]) {
      await page.keyboard.press(key);
      await page.locator(`.nav-item.active[data-guide-page="${name}"]`).waitFor();
      seen.push({ ...(await where(name)), besideItem: null });
    }
    const names = ['My Day', 'Leads', 'Pipeline', 'Quotations', 'Reports', 'Settings'];
    assert.deepEqual(seen, [
      ...names.map((name) => ({ page: name, inView: true, besideItem: true })),
      { page: 'Reports', inView: true, besideItem: null },
      { page: 'My Day', inView: true, besideItem: null },
    ]);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("brings the current page's sidebar item into view when the window shrinks", async () => {
    const seen = [];
    for (const name of ['Contacts', 'Settings']) {
      const { context, page, failures } = await openApp({ host, browser, device });
      await page.locator(`.nav-item[data-guide-page="${name}"]`).click();
      await page.locator(`.nav-item.active[data-guide-page="${name}"]`).waitFor();
      await page.setViewportSize(sizes[1]);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const inView = await page.evaluate((wanted) => {
        const view = document.querySelector('.sidebar-menu').getBoundingClientRect();
        const item = document.querySelector(`.nav-item[data-guide-page="${wanted}"]`).getBoundingClientRect();
        return item.top >= view.top - 0.5 && item.bottom <= view.bottom + 0.5;
      }, name);
      seen.push({ page: name, inView });
      assert.deepEqual(failures, []);
      await context.close();
    }
    assert.deepEqual(seen, [
      { page: 'Contacts', inView: true },
      { page: 'Settings', inView: true },
    ]);
  });

  it('brings the chosen Settings card into view where it stands below the rail, and keeps the page still where it stands beside it', async () => {
    const seen = [];
    for (const size of sizes) {
      const { context, page, failures } = await openApp({ host, browser, device });
      await page.setViewportSize(size);
      await page.locator('.nav-item[data-guide-page="Settings"]').click();
      const rail = page.getByRole('navigation', { name: 'Settings sections' });
      for (const section of ['Software updates', 'Getting started', 'Backups & recovery', 'Workspace profile']) {
        await rail.getByRole('button', { name: section }).click();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        // The card's top, its heading and first lines, lies between the top
        // bar and the window's bottom.
        const where = await page.evaluate(() => {
          const card = document.querySelector('.settings-focus-card').getBoundingClientRect();
          const bar = document.querySelector('.topbar').getBoundingClientRect();
          return {
            inView: card.top >= bar.bottom - 0.5 && Math.min(card.bottom, card.top + 120) <= innerHeight + 0.5,
            scrolled: document.querySelector('.crm-main').scrollTop > 0,
          };
        });
        seen.push({ size: size.width, section, inView: where.inView, ...(size === sizes[0] && { scrolled: where.scrolled }) });
      }
      assert.deepEqual(failures, []);
      await context.close();
    }
    const sections = ['Software updates', 'Getting started', 'Backups & recovery', 'Workspace profile'];
    assert.deepEqual(seen, [
      ...sections.map((section) => ({ size: 1280, section, inView: true, scrolled: false })),
      ...sections.map((section) => ({ size: 820, section, inView: true })),
    ]);
  });
});

describe("a salesperson's Settings in Chromium", () => {
  let host;
  let browser;
  let device;
  const salesperson = { ...adminAccount, user: 'u-2', profile_token: 'token-2', name: 'Sam Sales', email: 'sam@example.com', role: 'salesperson' };

  signedInSuite((started) => {
    ({ host, browser, device } = started);
  });

  it("disables the installation of a release that an administrator's check found, and keeps the card's own check", async () => {
    const context = await desktopContext(browser, host, { guideDone: { device, workspace: adminAccount.workspace } });
    // The shell's refresh, every 60 s, brings the next sign-in: a fake clock runs it.
    await context.clock.install();
    const page = await context.newPage();
    // This host has no update endpoint: a check's reply stands in for a newer release.
    await page.route('**/invoke', (route) =>
      route.request().postDataJSON().cmd === 'crm_update'
        ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: '1.0.1' }) })
        : route.continue(),
    );
    await page.goto(host.origin + '/');
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    const rail = page.getByRole('navigation', { name: 'Settings sections' });
    await rail.getByRole('button', { name: /Software updates/ }).click();
    const card = page.locator('.app-updates');
    await card.getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('.update-status-pill.phase-available').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Download update' }).isEnabled(), true);

    // The update state outlives the sign-in; the salesperson's card still
    // shows the release, but cannot start its installation.
    assert.deepEqual(await host.post('/test/account', salesperson), { ok: null });
    await page.clock.runFor(60000);
    await page.locator('.sidebar', { hasText: 'Sam Sales' }).waitFor();
    await page.locator('.update-status-pill.phase-available').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Download update' }).isDisabled(), true);
    assert.equal(await card.getByRole('button', { name: 'Check for updates' }).isEnabled(), true);
    await rail.getByRole('button', { name: /Backups & recovery/ }).click();
    for (const name of ['Save backup', 'Restore backup']) assert.equal(await page.getByRole('button', { name }).isDisabled(), true, name);
    await context.close();
  });
});
