import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { bridgeAnswered, openApp, signedInSuite, wholeInSight } from './harness.mjs';

describe('record forms in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;

  signedInSuite((started) => {
    ({ host, browser, device } = started);
  });

  it('creates a lead with a new customer and company through the lead form', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Leads' }).click();
    await page.getByRole('button', { name: 'New lead' }).first().click();
    const dialog = page.locator('dialog.crm-dialog');
    await dialog.getByRole('heading', { name: 'New lead' }).waitFor();

    // Nothing is sent while a message is set.
    await dialog.getByRole('button', { name: 'Add lead' }).click();
    assert.equal(await dialog.locator('.lead-field-error').first().textContent(), "Enter the customer's name.");

    await dialog.getByLabel('Customer name').fill('Zoe Fernando');
    await dialog.getByLabel('Company name').fill('Zenith Tiles');
    await dialog.getByLabel('Email address').fill('zoe@zenith.test');
    await dialog.getByLabel('Phone').fill('+94 (11) 234-5678');
    await dialog.getByLabel('Lead source').fill('Referral');
    assert.deepEqual(await dialog.locator('.lead-save-preview span').allTextContents(), [
      'Customer: Create Zoe Fernando',
      'Company: Create Zenith Tiles',
    ]);
    await dialog.getByRole('button', { name: 'Add lead' }).click();

    await page.locator('.crm-notice', { hasText: 'Saved to this device.' }).waitFor();
    await dialog.getByRole('heading', { name: 'Record details' }).waitFor();

    const snapshot = (await host.invoke('snapshot')).ok;
    assert.equal(snapshot.leads.length, 1);
    const [lead] = snapshot.leads;
    assert.equal(snapshot.contacts.length, 1);
    assert.equal(snapshot.companies.length, 1);
    assert.deepEqual(
      { name: lead.name, email: lead.email, phone: lead.phone, source: lead.source, status: lead.status, owner: lead.owner },
      { name: 'Zoe Fernando', email: 'zoe@zenith.test', phone: '+94 (11) 234-5678', source: 'Referral', status: 'New', owner: 'Ann Admin' },
    );
    assert.equal(lead.contact, snapshot.contacts[0].id);
    assert.equal(lead.company, snapshot.companies[0].id);
    assert.equal(snapshot.companies[0].name, 'Zenith Tiles');
    assert.equal(snapshot.contacts[0].company, snapshot.companies[0].id);

    // A second lead for the same details is steered to the saved customer.
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'New lead' }).first().click();
    await dialog.getByLabel('Customer name').fill('Zoe Fernando');
    await dialog.getByLabel('Email address').fill('ZOE@zenith.test');
    await dialog.getByRole('button', { name: /Use existing customer: Zoe Fernando/ }).click();
    assert.equal(await dialog.getByLabel('Company name').inputValue(), 'Zenith Tiles');
    assert.equal(await dialog.getByLabel('Customer name').getAttribute('readonly'), '');
    assert.deepEqual(failures, []);
    await context.close();
  });
  it("brings a refused save's alert line into view above the form's footer, at both window sizes", async () => {
    const owner = 'Ann Admin';
    const contact = await host.invoke('change', { action: 'contact', input: { name: 'Kamal Fonseka', owner, phone: '+94 77 555 0101' } });
    assert.equal(typeof contact.ok, 'number');
    const seen = [];
    for (const size of [
      { width: 1280, height: 850 },
      { width: 820, height: 580 },
    ]) {
      const { context, page, failures } = await openApp({ host, browser, device });
      await page.setViewportSize(size);
      await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Leads' }).click();
      await page.getByRole('button', { name: 'New lead' }).first().click();
      const dialog = page.locator('dialog.crm-dialog');
      // The same phone with other punctuation: only the native side refuses it.
      await dialog.getByLabel('Customer name').fill('Kamala F');
      await dialog.getByLabel('Phone').fill('+94-77-555-0101');
      await dialog.getByRole('button', { name: 'Add lead' }).click();
      const line = dialog.getByRole('alert').filter({ hasText: 'A contact with this phone number already exists.' });
      await line.waitFor();
      // Its corners and middle are the line's own: inside the dialog's box
      // and under neither its header nor its footer.
      const inSight = await line.evaluate(wholeInSight);
      seen.push({ size: `${size.width}x${size.height}`, inSight });
      assert.deepEqual(failures, []);
      await context.close();
    }
    assert.deepEqual(seen, [
      { size: '1280x850', inSight: true },
      { size: '820x580', inSight: true },
    ]);
  });

  it('starts the company and contact dialogs in their name field, so typing at once lands there', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
    for (const [pageName, button, field] of [
      ['Companies', 'New company', 'Company name'],
      ['Contacts', 'New contact', 'Contact name'],
    ]) {
      await nav.getByRole('button', { name: pageName }).click();
      await page.getByRole('button', { name: button }).first().click();
      const dialog = page.locator('dialog.crm-dialog');
      await dialog.getByRole('heading', { name: button }).waitFor();
      await page.keyboard.type('Typed at once');
      assert.equal(await dialog.getByLabel(field, { exact: true }).inputValue(), 'Typed at once', `${button} dialog`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("keeps each field that Tab reaches clear of the dialog's header and footer, at both window sizes", async () => {
    const hidden = [];
    for (const size of [
      { width: 1280, height: 850 },
      { width: 820, height: 580 },
    ]) {
      for (const [pageName, button] of [
        ['Leads', 'New lead'],
        ['Activities', 'New activity'],
      ]) {
        const { context, page, failures } = await openApp({ host, browser, device });
        await page.setViewportSize(size);
        await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: pageName }).click();
        await page.getByRole('button', { name: button }).first().click();
        const dialog = page.locator('dialog.crm-dialog');
        await dialog.getByRole('heading', { name: button }).waitFor();
        // From the field the dialog starts in to its submit button, a Tab at
        // a time: each focused field lies between the header and the footer
        // once the next frame is drawn.
        for (let step = 0; step < 60; step++) {
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          const focused = await page.evaluate(() => {
            const element = document.activeElement;
            const shown = element.closest('dialog');
            const header = shown.querySelector(':scope > header').getBoundingClientRect();
            const footers = shown.querySelectorAll('footer');
            const footer = footers[footers.length - 1].getBoundingClientRect();
            const box = element.getBoundingClientRect();
            return {
              name: element.getAttribute('name') || element.getAttribute('aria-label') || element.textContent.trim(),
              submit: element.type === 'submit',
              clear: element.closest('header, footer') !== null || (box.top >= header.bottom - 0.5 && box.bottom <= footer.top + 0.5),
            };
          });
          if (!focused.clear) hidden.push(`${size.width}x${size.height} ${button}: ${focused.name}`);
          if (focused.submit) break;
          await page.keyboard.press('Tab');
        }
        assert.deepEqual(failures, []);
        await context.close();
      }
    }
    assert.deepEqual([...new Set(hidden)], []);
  });

  it("scrolls a focused field out from under the dialog's footer where the engine leaves it", async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.setViewportSize({ width: 820, height: 580 });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Leads' }).click();
    await page.getByRole('button', { name: 'New lead' }).first().click();
    const dialog = page.locator('dialog.crm-dialog');
    await dialog.getByRole('heading', { name: 'New lead' }).waitFor();
    // At the dialog's top the e-mail field lies inside its box, under the
    // footer: WebKitGTK's focus does not scroll it, nor does a focus that
    // asks for no scrolling here.
    const email = dialog.getByLabel('Email address');
    const footerTop = () => dialog.locator('footer').evaluate((footer) => footer.getBoundingClientRect().top);
    const under = await email.evaluate((field) => field.getBoundingClientRect().bottom);
    assert.ok(under > (await footerTop()), 'the field starts under the footer');
    await email.evaluate((field) => field.focus({ preventScroll: true }));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const bottom = await email.evaluate((field) => field.getBoundingClientRect().bottom);
    assert.ok(bottom <= (await footerTop()), `the field's bottom ${bottom} is below the footer's top ${await footerTop()}`);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('stops a year past 9999 in the date field itself, before anything is sent', async () => {
    const owner = 'Ann Admin';
    const lead = await host.invoke('change', { action: 'lead', input: { name: 'Year lead', owner, status: 'New', source: 'Website' } });
    const deal = await host.invoke('change', { action: 'convert', input: { lead: lead.ok, name: 'Year deal', value: 100, currency: 'USD', probability: 10 } });
    assert.equal(typeof deal.ok, 'number', JSON.stringify(deal));
    const { context, page, failures } = await openApp({ host, browser, device });
    const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
    const dialog = page.locator('dialog.crm-dialog');
    const calls = [];
    page.on('request', (request) => request.url().endsWith('/invoke') && calls.push(request.postDataJSON().cmd));
    // [form, how it opens, the date field's name, its save button, the message under the field or null for the field's own check]
    const cases = [
      ['lead', () => nav.getByRole('button', { name: 'Leads' }).click().then(() => page.getByRole('button', { name: 'New lead' }).first().click()), 'follow_up', 'Add lead', 'Enter a valid date.'],
      ['activity', () => nav.getByRole('button', { name: 'Activities' }).click().then(() => page.getByRole('button', { name: 'New activity' }).first().click()), 'due', 'Save activity', 'Enter a valid date.'],
      [
        'deal',
        () => nav.getByRole('button', { name: 'Pipeline' }).click().then(() => page.locator('.lane .record-link', { hasText: 'Year deal' }).click()).then(() => dialog.getByRole('button', { name: 'Edit details' }).click()),
        'expected',
        'Save deal',
        null,
      ],
    ];
    const seen = [];
    for (const [form, open, name, save, message] of cases) {
      await open();
      const field = dialog.locator(`input[name="${name}"]`);
      // Typed from the keyboard, the year takes no fifth digit.
      await field.focus();
      await page.keyboard.type('0115185050');
      const typed = await field.inputValue();
      // A six-digit year as a field could hold it.
      await field.fill('185050-01-15');
      calls.length = 0;
      await dialog.getByRole('button', { name: save }).click();
      await bridgeAnswered(page);
      const shown = message === null ? await field.evaluate((input) => input.validity.rangeOverflow && input.validationMessage !== '') : await field.evaluate((input) => input.closest('.form-field').querySelector('.lead-field-error')?.textContent);
      seen.push({ form, typedYear: typed.split('-')[0].length, shown, sent: calls.filter((cmd) => cmd === 'change') });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(seen, [
      { form: 'lead', typedYear: 4, shown: 'Enter a valid date.', sent: [] },
      { form: 'activity', typedYear: 4, shown: 'Enter a valid date.', sent: [] },
      { form: 'deal', typedYear: 4, shown: true, sent: [] },
    ]);
    assert.deepEqual(failures, []);
    await context.close();
  });
});
