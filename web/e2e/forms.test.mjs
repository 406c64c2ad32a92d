import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openApp, signedInSuite } from './harness.mjs';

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
});
