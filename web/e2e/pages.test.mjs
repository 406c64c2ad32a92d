import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { adminAccount, newLead, openApp, signedInSuite } from './harness.mjs';

const localDate = (date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

describe('record pages in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;

  const change = async (action, input) => {
    const reply = await host.invoke('change', { action, input });
    assert.ok(reply.ok, JSON.stringify(reply));
    return reply.ok;
  };

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    const lead = (name, companyName) => newLead(name, { company_name: companyName });
    const harbour = await change('lead', lead('Harbour order', 'Harbour Foods'));
    await change('lead', lead('Fresh <b>lead</b>', ''));
    const deal = await change('convert', {
      lead: harbour,
      id: harbour,
      individual: false,
      company: null,
      contact: null,
      name: 'Harbour fleet',
      value: 123456,
      currency: 'USD',
      probability: 40,
      expected: '',
      next_action: 'Send proposal',
    });
    const yesterday = localDate(new Date(Date.now() - 86400000));
    await change('activity', { entity: 'deal', record: deal, kind: 'Call', name: 'Call the buyer', due: yesterday, owner: adminAccount.name });
  });

  const openShell = async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    return { context, page, failures };
  };

  it('My Day opens on the overdue follow-up and leads to the deal’s details and timeline', async () => {
    const { context, page, failures } = await openShell();
    const queue = page.locator('#day-queue');
    assert.equal(await queue.locator('h2').textContent(), 'Overdue follow-ups');
    assert.equal(await page.locator('.day-metric[aria-pressed=true] strong').textContent(), '1');
    assert.equal(await page.locator('.day-chart').getAttribute('aria-label'), 'Discovery: 0, Qualified: 1, Proposal: 0, Negotiation: 0');
    await queue.getByRole('button', { name: /Call the buyer/ }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('.detail-top small').textContent(), 'DEAL · #1');
    assert.equal(await dialog.locator('.detail-top h2').textContent(), 'Harbour fleet');
    // Newest first: every change-log row was written just now, so the call
    // planned for yesterday comes last.
    const labels = (await dialog.locator('.timeline li time').allTextContents()).map((text) => text.split(' · ')[0]);
    assert.ok(labels.length >= 3, labels.join(' | '));
    assert.deepEqual(labels, [...labels.slice(0, -1).map(() => 'History'), 'Upcoming']);
    assert.equal(await dialog.locator('.timeline li strong').last().textContent(), 'Call planned · Call the buyer');
    await dialog.getByRole('button', { name: 'Close' }).click();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('Leads lists, searches and opens leads; the board moves a deal', async () => {
    const { context, page, failures } = await openShell();
    await page.keyboard.press('Alt+2');
    await page.getByRole('heading', { level: 1, name: 'Leads' }).waitFor();
    const rows = page.locator('tbody tr');
    assert.deepEqual(await rows.first().locator('td').allTextContents(), ['Fresh <b>lead</b>', '—', 'New', 'Website', 'Ann Admin', '—']);
    assert.equal(await rows.nth(1).locator('td').nth(2).textContent(), 'Converted');
    await page.getByRole('textbox', { name: 'Search records' }).fill('  FRESH ');
    // The table follows the search as soon as its redraw has run.
    await rows.nth(1).waitFor({ state: 'detached' });
    assert.equal(await rows.count(), 1);
    await rows.first().getByRole('button').click();
    const dialog = page.getByRole('dialog');
    assert.deepEqual(await dialog.locator('.detail-top button').allTextContents(), ['Edit details', 'Add activity', 'Convert to deal']);
    await dialog.getByRole('button', { name: 'Close' }).click();

    await page.keyboard.press('Alt+3');
    await page.getByRole('heading', { level: 1, name: 'Pipeline' }).waitFor();
    await page.getByRole('combobox', { name: 'Move deal Harbour fleet' }).selectOption('Proposal');
    await page.locator('.crm-notice', { hasText: 'Stage saved.' }).waitFor();
    const proposal = page.locator('.lane').nth(2);
    await proposal.locator('article .record-link', { hasText: 'Harbour fleet' }).waitFor();
    assert.equal(await proposal.locator('header small').textContent(), '1');
    assert.equal(await page.locator('.lane').nth(1).locator('header small').textContent(), '0');

    // Dropping the card on another lane moves the deal the same way.
    const negotiation = page.locator('.lane').nth(3);
    await proposal.locator('article', { hasText: 'Harbour fleet' }).dragTo(negotiation);
    await negotiation.locator('article .record-link', { hasText: 'Harbour fleet' }).waitFor();
    assert.equal(await proposal.locator('header small').textContent(), '0');
    const stored = (await host.invoke('snapshot')).ok.deals.find((deal) => deal.name === 'Harbour fleet');
    assert.equal(stored.stage, 'Negotiation');
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('Reports sums the pipeline and counts conversions and overdue follow-ups', async () => {
    const { context, page, failures } = await openShell();
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Reports' }).click();
    await page.getByRole('heading', { level: 1, name: 'Reports' }).waitFor();
    assert.deepEqual(await page.locator('.reports-page tbody td').allTextContents(), ['USD', 'USD 1,234.56', 'USD 493.82', 'USD 0.00']);
    assert.deepEqual(await page.locator('.metrics strong').allTextContents(), ['50.0%', '1']);
    await page.locator('input[type=date]').first().fill('2000-01-01');
    assert.equal(await page.locator('.reports-page .empty-state').textContent(), 'No deals in this period.');
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('scrolls the board while a card is held near its edge, so that a deal reaches a stage out of view in a small window', async () => {
    const lead = await change('lead', newLead('Dock order'));
    await change('convert', { lead, id: lead, individual: false, company: null, contact: null, name: 'Dock cranes', value: 1000, currency: 'USD', probability: 40, expected: '', next_action: '' });
    const { context, page, failures } = await openShell();
    await page.setViewportSize({ width: 820, height: 580 });
    await page.keyboard.press('Alt+3');
    await page.getByRole('heading', { level: 1, name: 'Pipeline' }).waitFor();
    const board = await page.locator('.board').boundingBox();
    const won = page.locator('.lane').nth(4);
    assert.ok((await won.boundingBox()).x >= board.x + board.width, 'the Won lane starts out of view');

    const card = await page.locator('.lane article', { hasText: 'Dock cranes' }).boundingBox();
    const y = card.y + 12;
    await page.mouse.move(card.x + 20, y);
    await page.mouse.down();
    // Held still near the edge (further in than the band in which the
    // browser itself scrolls a box under a drag), the card scrolls the board
    // to its end.
    await page.mouse.move(board.x + board.width - 40, y, { steps: 8 });
    // The page hears the last step of a drag's move only with the next one.
    await page.mouse.move(board.x + board.width - 38, y);
    await page.waitForFunction(() => {
      const element = document.querySelector('.board');
      return element.scrollLeft > 0 && element.scrollLeft + element.clientWidth >= element.scrollWidth - 1;
    });
    const lane = await won.boundingBox();
    await page.mouse.move(lane.x + lane.width / 2, y, { steps: 4 });
    await page.mouse.up();
    await page.locator('.crm-notice', { hasText: 'Stage saved.' }).waitFor();
    const stored = (await host.invoke('snapshot')).ok.deals.find((deal) => deal.name === 'Dock cranes');
    assert.equal(stored.stage, 'Won');
    assert.deepEqual(failures, []);
    await context.close();
  });
});
