// Where the keyboard focus goes: the tour card keeps it while it shows, each
// dialog starts in its first field (or, without one, its first action, never
// the close button), a pick in a picker moves on to the next field, a page
// key pressed as the workspace first appears is heard, and keys that walk a
// card's stage drop-down save nothing until one is chosen.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { adminAccount, bridgeAnswered, desktopContext, openApp, signedInSuite } from './harness.mjs';

const localDate = (date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

// The focused element, described: its tag, its label or accessible name, and
// whether it is the dialog's close button or inside the tour card.
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    const label = element.getAttribute('aria-label') || element.labels?.[0]?.querySelector('span')?.textContent || element.textContent.trim();
    return {
      tag: element.tagName.toLowerCase(),
      label,
      closeButton: element.matches('dialog > header button'),
      inCard: element.closest('.guide-card') !== null,
    };
  });

describe('keyboard focus in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    const change = async (action, input) => {
      const reply = await host.invoke('change', { action, input });
      assert.equal(typeof reply.ok, 'number', JSON.stringify(reply));
      return reply.ok;
    };
    const owner = adminAccount.name;
    const company = await change('company', { name: 'Harbour Logistics', owner, email: 'ops@harbour.test', phone: '0112345678' });
    const contact = await change('contact', { name: 'Nimal Perera', owner, email: 'nimal@harbour.test', phone: '0771234567', company });
    await change('lead', { name: 'Open Lead', owner, status: 'New', email: 'open.lead@example.test', source: 'Website' });
    const lead = await change('lead', { name: 'Nimal Perera', owner, status: 'New', contact, source: 'Referral' });
    const deal = await change('convert', { lead, name: 'Warehouse fit-out', value: 100000, currency: 'LKR', probability: 40, next_action: 'Call' });
    await change('activity', { entity: 'contact', record: contact, kind: 'Call', name: 'Call about racking', due: localDate(new Date()), owner });
    await change('quote', {
      deal,
      valid: localDate(new Date(Date.now() + 30 * 86400000)),
      items: [{ description: 'Racking', quantity: 1000, price: 100000, discount: 0, tax: 0 }],
    });
  });

  const nav = (page, name) => page.locator(`.sidebar [data-guide-page="${name}"]`).click();
  const dialog = (page) => page.locator('dialog.crm-dialog');
  const openRecord = async (page, pageName, name) => {
    await nav(page, pageName);
    await page.locator('.record-link', { hasText: name }).first().click();
    await dialog(page).getByRole('heading', { level: 2, name }).waitFor();
  };
  const firstField = (page) => dialog(page).locator('.form-field').first().locator('input, select, textarea').first();

  it('opens each dialog named by its heading, in its first field, or in its first action when it has no field', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    // [dialog, how it is opened, the element that has the focus]
    const cases = [
      ['New lead', async () => (await nav(page, 'Leads'), page.getByRole('button', { name: 'New lead' }).first().click()), () => dialog(page).getByLabel('Search existing customer')],
      ['New activity', async () => (await nav(page, 'Activities'), page.getByRole('button', { name: 'New activity' }).first().click()), () => dialog(page).locator('.activity-record-search input')],
      ['New support ticket', async () => (await nav(page, 'Support'), page.getByRole('button', { name: '+ New ticket' }).click()), () => dialog(page).getByLabel('Search contact')],
      ['Record details', () => openRecord(page, 'Leads', 'Open Lead'), () => dialog(page).getByRole('button', { name: 'Edit details' })],
      ['Qualify lead', async () => (await openRecord(page, 'Leads', 'Open Lead'), dialog(page).getByRole('button', { name: 'Convert to deal' }).click()), () => firstField(page)],
      ['Edit lead', async () => (await openRecord(page, 'Leads', 'Open Lead'), dialog(page).getByRole('button', { name: 'Edit details' }).click()), () => dialog(page).getByLabel('Lead source')],
      ['Prepare quotation', async () => (await openRecord(page, 'Pipeline', 'Warehouse fit-out'), dialog(page).getByRole('button', { name: 'Prepare quotation' }).click()), () => dialog(page).getByLabel('Valid through')],
      ['Edit deal', async () => (await openRecord(page, 'Pipeline', 'Warehouse fit-out'), dialog(page).getByRole('button', { name: 'Edit details' }).click()), () => firstField(page)],
      ['Record outcome', async () => (await openRecord(page, 'Contacts', 'Nimal Perera'), dialog(page).getByRole('button', { name: 'Record outcome' }).click()), () => firstField(page)],
      ['Reschedule follow-up', async () => (await openRecord(page, 'Contacts', 'Nimal Perera'), dialog(page).getByRole('button', { name: 'Reschedule' }).click()), () => firstField(page)],
      ['Issued quotation', async () => (await nav(page, 'Quotations'), page.locator('tbody .record-link').first().click()), () => dialog(page).getByRole('button', { name: 'Print or save PDF' })],
      ['Keyboard shortcuts', () => page.getByRole('button', { name: 'Shortcuts' }).click(), () => dialog(page)],
    ];
    const wrong = [];
    for (const [title, open, expected] of cases) {
      await page.goto(host.origin + '/');
      await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
      await open();
      await dialog(page).getByRole('heading', { level: 2, name: title }).waitFor();
      if ((await page.getByRole('dialog', { name: title, exact: true }).count()) !== 1) wrong.push(`${title}: no dialog of that name`);
      const there = await expected().evaluate((element) => element === document.activeElement);
      if (!there) wrong.push(`${title}: the focus is on ${JSON.stringify(await focused(page))}`);
    }
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(wrong, []);
  });

  it('moves the focus to the next field after a pick with Enter, and back to the search after Change', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await nav(page, 'Support');
    await page.getByRole('button', { name: '+ New ticket' }).click();
    await dialog(page).getByLabel('Search contact').click();
    await page.keyboard.type('nimal');
    await page.keyboard.press('Enter');
    await dialog(page).getByRole('button', { name: 'Change' }).waitFor();
    assert.deepEqual(await focused(page), { tag: 'input', label: 'Issue subject', closeButton: false, inCard: false });
    // A space typed now lands in the subject, not on "Change".
    await page.keyboard.type(' Late');
    assert.equal(await dialog(page).getByLabel('Issue subject').inputValue(), ' Late');
    await dialog(page).getByRole('button', { name: 'Change' }).click();
    assert.equal(await dialog(page).getByLabel('Search contact').evaluate((element) => element === document.activeElement), true);
    // Escape closes the open list first, then the dialog.
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page).getByRole('listbox', { name: 'Contact matches' }).count(), 0);
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });

    // The lead form: the customer's own fields are read-only once picked,
    // so the focus goes on to the first field that can be filled.
    await nav(page, 'Leads');
    await page.getByRole('button', { name: 'New lead' }).first().click();
    await dialog(page).getByLabel('Search existing customer').click();
    await page.keyboard.type('0771');
    await page.keyboard.press('Enter');
    await dialog(page).locator('.lead-picked', { hasText: 'Nimal Perera' }).first().waitFor();
    assert.deepEqual(await focused(page), { tag: 'input', label: 'Lead source', closeButton: false, inCard: false });
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("tells whether a picker's result list is open, and which list it is", async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await nav(page, 'Leads');
    await page.getByRole('button', { name: 'New lead' }).first().click();
    const customer = dialog(page).getByLabel('Search existing customer');
    const company = dialog(page).getByLabel('Search existing company');
    const state = (search) =>
      search.evaluate((input) => {
        const list = document.getElementById(input.getAttribute('aria-controls'));
        return { role: input.getAttribute('role'), expanded: input.getAttribute('aria-expanded'), controls: list && list.getAttribute('aria-label') };
      });
    // The customer search starts focused, its list open; the company's is closed.
    await dialog(page).getByRole('listbox', { name: 'Existing customer matches' }).waitFor();
    assert.deepEqual(await state(customer), { role: 'combobox', expanded: 'true', controls: 'Existing customer matches' });
    assert.deepEqual(await state(company), { role: 'combobox', expanded: 'false', controls: null });
    await page.keyboard.press('Escape');
    assert.deepEqual(await state(customer), { role: 'combobox', expanded: 'false', controls: null });
    await page.keyboard.type('nimal');
    assert.deepEqual(await state(customer), { role: 'combobox', expanded: 'true', controls: 'Existing customer matches' });
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("picks the activity's related record as the other pickers do: Enter picks, Tab and Enter too, and the focus moves on", async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await nav(page, 'Activities');
    await page.getByRole('button', { name: 'New activity' }).first().click();
    const search = dialog(page).getByRole('combobox', { name: 'Search leads' });
    await search.waitFor();
    const state = () =>
      search.evaluate((input) => {
        const list = document.getElementById(input.getAttribute('aria-controls'));
        return { expanded: input.getAttribute('aria-expanded'), list: list && list.getAttribute('role'), results: list && list.querySelectorAll('[role=option]').length };
      });
    assert.deepEqual(await state(), { expanded: 'true', list: 'listbox', results: 2 });
    assert.equal(await search.getAttribute('placeholder'), 'Search leads by name, email or phone');
    const picked = dialog(page).locator('.activity-selected');
    const call = dialog(page).getByRole('group', { name: 'Activity type' }).getByRole('button', { name: /Call/ });
    const focusedOn = (locator) => locator.evaluate((element) => element === document.activeElement);
    // [how the pick is made]: typing and Enter, then Tab to the first result and Enter.
    for (const choose of [() => page.keyboard.type('nimal').then(() => page.keyboard.press('Enter')), () => page.keyboard.press('Tab').then(() => page.keyboard.press('Enter'))]) {
      await choose();
      await picked.waitFor();
      assert.equal(await picked.locator('strong').textContent(), 'Nimal Perera');
      assert.match(await picked.locator('small').textContent(), /^Lead · #\d+$/);
      // Not submitted: no message of the form shows.
      assert.equal(await dialog(page).locator('.lead-field-error').count(), 0);
      assert.equal(await focusedOn(call), true, JSON.stringify(await focused(page)));
      await picked.getByRole('button', { name: 'Change' }).click();
      assert.equal(await focusedOn(search), true);
    }
    await page.keyboard.type('zz');
    assert.equal(await dialog(page).getByRole('listbox').textContent(), 'No leads found. Create one first, then add its activity.');
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('moves the focus to the description of a line just added to a quotation, and after Remove line to the line in its place or to Add line', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await openRecord(page, 'Pipeline', 'Warehouse fit-out');
    await dialog(page).getByRole('button', { name: 'Prepare quotation' }).click();
    await dialog(page).getByRole('button', { name: 'Add line' }).click();
    const line = dialog(page).getByRole('group', { name: 'Line 2' });
    assert.equal(await line.getByLabel('Description').evaluate((input) => input === document.activeElement), true);
    await page.keyboard.type('Installation');
    assert.equal(await line.getByLabel('Description').inputValue(), 'Installation');

    // Line 2 removed with the keyboard: line 3 takes its place and the focus.
    await dialog(page).getByRole('button', { name: 'Add line' }).click();
    await page.keyboard.type('Delivery');
    await line.getByRole('button', { name: 'Remove line' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await dialog(page).locator('.quote-line').count(), 2);
    assert.equal(await line.getByLabel('Description').inputValue(), 'Delivery');
    assert.equal(await line.getByLabel('Description').evaluate((input) => input === document.activeElement), true);
    // The last line removed: no line takes its place.
    await line.getByRole('button', { name: 'Remove line' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await dialog(page).locator('.quote-line').count(), 1);
    assert.equal(await dialog(page).getByRole('button', { name: 'Add line' }).evaluate((button) => button === document.activeElement), true);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("saves a card's stage when it is chosen with Enter, not at each key that walks the drop-down, and keeps the focus on it", async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await nav(page, 'Pipeline');
    const stored = async () => (await host.invoke('snapshot')).ok.deals.find((row) => row.name === 'Warehouse fit-out').stage;
    const stage = page.getByRole('combobox', { name: 'Move deal Warehouse fit-out' });
    assert.equal(await stored(), 'Qualified');
    await stage.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.type('w');
    await bridgeAnswered(page);
    assert.equal(await stage.inputValue(), 'Won');
    assert.equal(await stored(), 'Qualified');
    // Leaving without choosing keeps the deal's stage.
    await page.keyboard.press('Tab');
    assert.equal(await stage.inputValue(), 'Qualified');
    await stage.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('.crm-notice', { hasText: 'Stage saved.' }).waitFor();
    assert.equal(await stored(), 'Proposal');
    const moved = page.locator('.lane').nth(2).getByRole('combobox', { name: 'Move deal Warehouse fit-out' });
    assert.equal(await moved.evaluate((select) => select === document.activeElement), true);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('closes a dialog with Escape from a search field that holds text, once its list is closed', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await nav(page, 'Leads');
    await page.getByRole('button', { name: 'New lead' }).first().click();
    await dialog(page).getByRole('listbox', { name: 'Existing customer matches' }).waitFor();
    await page.keyboard.type('zz');
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page).getByRole('listbox', { name: 'Existing customer matches' }).count(), 0);
    assert.equal(await dialog(page).getByLabel('Search existing customer').inputValue(), 'zz');
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('keeps the keyboard in the tour card while it shows and gives the focus back when it ends', async () => {
    // No tour flag: the tour starts by itself.
    const context = await desktopContext(browser, host);
    const page = await context.newPage();
    await page.goto(host.origin + '/');
    const guide = page.getByRole('dialog', { name: 'Getting started guide' });
    await guide.getByRole('heading', { name: 'Start with My Day' }).waitFor();
    assert.deepEqual(await focused(page), { tag: 'button', label: 'Next', closeButton: false, inCard: true });
    // Back is disabled on the first step: Tab goes round Skip guide and Next.
    const seen = [];
    for (let press = 0; press < 4; press++) {
      await page.keyboard.press('Tab');
      seen.push((await focused(page)).label);
    }
    assert.deepEqual(seen, ['Skip guide', 'Next', 'Skip guide', 'Next']);
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused(page)).label, 'Skip guide');
    await page.keyboard.press('Shift+Tab');
    // Enter presses the card's button that has the focus: Next.
    await page.keyboard.press('Enter');
    await guide.getByRole('heading', { name: 'Capture a lead' }).waitFor();
    assert.deepEqual(await focused(page), { tag: 'button', label: 'Next', closeButton: false, inCard: true });
    // A program's focus on the page behind the shade comes back to the card.
    await page.getByRole('button', { name: 'Shortcuts' }).focus();
    assert.equal((await focused(page)).inCard, true);
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });
    assert.equal(await page.locator('h1').textContent(), 'Sales overview');

    // Replayed from the top bar: the focus returns to the Guide button.
    await page.getByRole('button', { name: 'Guide' }).focus();
    await page.keyboard.press('Enter');
    await guide.getByRole('heading', { name: 'Start with My Day' }).waitFor();
    assert.equal((await focused(page)).inCard, true);
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });
    assert.equal((await focused(page)).label, 'Guide');
    await context.close();
  });

  // WebKitGTK hands the page key events through a queue apart from the
  // mouse's: while the page is busy, a key typed right after a click can
  // reach it before the release, or even before the press. The events keep
  // the times they were typed at. Here Chromium is given the events in such
  // orders, each with its time.
  it('puts keys typed right after the press that opens a dialog into its first field, in whatever order they arrive', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    const input = await context.newCDPSession(page);
    await nav(page, 'Companies');
    const button = await page.getByRole('button', { name: 'New company' }).first().boundingBox();
    const [x, y] = [button.x + button.width / 2, button.y + button.height / 2];
    const mouse = (type, at) => input.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1, timestamp: at });
    const key = async (text, at) => {
      const code = `Key${text.toUpperCase()}`;
      const keyCode = text.toUpperCase().charCodeAt(0);
      await input.send('Input.dispatchKeyEvent', { type: 'keyDown', key: text, code, text, windowsVirtualKeyCode: keyCode, timestamp: at });
      await input.send('Input.dispatchKeyEvent', { type: 'keyUp', key: text, code, windowsVirtualKeyCode: keyCode, timestamp: at + 0.01 });
    };
    // [case, the events in the order they reach the page]; the press is at
    // `at`, "x" was typed a second before it, "A" and "c" just after it.
    const cases = [
      ['keys ahead of the release', (at) => [() => key('x', at - 1), () => mouse('mousePressed', at), () => key('A', at + 0.2), () => key('c', at + 0.3), () => mouse('mouseReleased', at + 0.1)]],
      ['keys ahead of the press', (at) => [() => key('x', at - 1), () => key('A', at + 0.2), () => mouse('mousePressed', at), () => key('c', at + 0.3), () => mouse('mouseReleased', at + 0.1)]],
    ];
    const typed = [];
    for (const [, events] of cases) {
      await page.mouse.move(x, y);
      for (const send of events(Date.now() / 1000)) await send();
      await dialog(page).getByRole('heading', { name: 'New company' }).waitFor();
      await page.keyboard.type('me');
      typed.push(await dialog(page).getByLabel('Company name', { exact: true }).inputValue());
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
    }
    assert.deepEqual(typed, cases.map(() => 'Acme'));
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('has the focus in a dialog that opens after a save by the time the dialog is in the page', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await nav(page, 'Companies');
    await page.getByRole('button', { name: 'New company' }).first().click();
    await dialog(page).getByLabel('Company name', { exact: true }).fill('Typed Ahead Traders');
    // What has the focus when the page first holds the record's dialog.
    await page.evaluate(() => {
      const watch = new MutationObserver(() => {
        const shown = document.querySelector('dialog.crm-dialog h2');
        if (shown?.textContent !== 'Record details') return;
        watch.disconnect();
        const focus = document.activeElement;
        window.focusedAtOpen = focus === document.body ? 'the page' : focus.textContent.trim();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    await dialog(page).getByRole('button', { name: 'Add company' }).click();
    await dialog(page).getByRole('heading', { name: 'Record details' }).waitFor();
    assert.equal(await page.evaluate(() => window.focusedAtOpen), 'Edit details');
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('hears a page key pressed in the very commit that first shows the workspace', async () => {
    const context = await desktopContext(browser, host, { guideDone: { device, workspace: adminAccount.workspace } });
    // Alt+2 as soon as the workspace is in the page, before anything else runs.
    await context.addInitScript(() => {
      const watch = new MutationObserver(() => {
        if (!document.querySelector('.crm-shell')) return;
        watch.disconnect();
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '2', altKey: true, bubbles: true, cancelable: true }));
      });
      watch.observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    await page.goto(host.origin + '/');
    await page.getByRole('heading', { level: 1, name: 'Leads' }).waitFor({ timeout: 5000 });
    await context.close();
  });
});
