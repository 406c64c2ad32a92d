import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openApp, signedInSuite } from './harness.mjs';

describe('support page in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    const company = await host.invoke('change', { action: 'company', input: { name: 'Harbour <b>Logistics</b>', owner: 'Ann Admin', email: 'ops@harbour.test' } });
    assert.equal(typeof company.ok, 'number');
  });

  it('creates a ticket for a company, resolves it and offers only a reopen', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Support' }).click();
    await page.getByText('No support tickets yet').waitFor();

    await page.getByRole('button', { name: 'Create first ticket' }).click();
    const form = page.getByRole('dialog');
    await form.getByRole('button', { name: 'Create ticket' }).click();
    await form.getByText('Choose a contact or company.').waitFor();
    await form.getByLabel('Search company').fill('HARBOUR');
    await form.getByLabel('Search company').press('Enter');
    await form.getByText('ops@harbour.test').waitFor();
    await form.getByLabel('Issue subject').fill('  Late <i>delivery</i>  ');
    await form.getByLabel('Issue details').fill('Two crates missing');
    await form.getByLabel('Priority').selectOption('Urgent');
    await form.getByRole('button', { name: 'Create ticket' }).click();

    const ticket = page.getByRole('dialog');
    await ticket.getByRole('heading', { level: 2, name: /^Ticket #\d+$/ }).waitFor();
    assert.equal(await ticket.getByRole('heading', { level: 3 }).textContent(), 'Late <i>delivery</i>');
    const stored = (await host.invoke('snapshot')).ok.tickets;
    assert.deepEqual(
      stored.map(({ subject, priority, status, owner, contact }) => ({ subject, priority, status, owner, contact })),
      [{ subject: 'Late <i>delivery</i>', priority: 'Urgent', status: 'Open', owner: 'Ann Admin', contact: null }],
    );

    await ticket.getByLabel('Update').fill('Crates found and delivered');
    await ticket.getByLabel('Status').selectOption('Resolved');
    await ticket.getByRole('button', { name: 'Save update' }).click();
    await ticket.getByRole('heading', { name: 'Reopen ticket' }).waitFor();
    assert.deepEqual(await ticket.getByLabel('Status').locator('option').allTextContents(), ['Open']);
    assert.match(await ticket.locator('.ticket-updates li').first().textContent(), /^Resolved · .+Crates found and delivered$/);
    assert.equal(await ticket.locator('.support-status').textContent(), 'Resolved');

    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.getByText('No tickets match this view').waitFor();
    assert.equal(await page.locator('.support-summary').textContent(), '0 active0 urgent1 resolved');
    await page.getByRole('button', { name: 'All', exact: true }).click();
    assert.equal(await page.locator('.support-row strong').textContent(), 'Late <i>delivery</i>');
    assert.deepEqual(failures, []);
    await context.close();
  });
});
