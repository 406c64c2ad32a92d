// Long lists in Chromium: a list of thousands of records draws only the rows
// in and near the view, and still reaches every record by scrolling, in
// order, tells assistive technology the row count and each row's position,
// keeps Tab moving through the rows, and searches 20,000 records.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { adminAccount, openApp, signedInSuite } from './harness.mjs';

// `count` contacts named Contact 1 to Contact N, written by the sqlite3 shell.
const seedContacts = (count, from = 1) => `
BEGIN;
WITH RECURSIVE n(i) AS (SELECT ${from} UNION ALL SELECT i + 1 FROM n WHERE i < ${from + count - 1})
INSERT INTO contacts(name, email, phone, owner, notes, tags)
  SELECT 'Contact ' || i, 'contact' || i || '@example.com', '+1 555 01' || i, 'Ann Admin', '', 'fair' FROM n;
COMMIT;`;

// Runs in the page: the element that scrolls the list.
function scroller() {
  let element = document.querySelector('.data-table');
  while (element && !(['auto', 'scroll'].includes(getComputedStyle(element).overflowY) && element.scrollHeight > element.clientHeight)) {
    element = element.parentElement;
  }
  return element ?? document.scrollingElement;
}

describe('a list of thousands of records in Chromium', () => {
  let host;
  let browser;
  let device;
  const count = 2500;

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    execFileSync('sqlite3', [host.workspaceFile(adminAccount.workspace)], { input: seedContacts(count) });
  });

  const openContacts = async () => {
    const opened = await openApp({ host, browser, device });
    await opened.page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    await opened.page.keyboard.press('Alt+7');
    await opened.page.getByRole('heading', { level: 1, name: 'Contacts' }).waitFor();
    await opened.page.locator('tbody .record-link').first().waitFor();
    return opened;
  };

  it('reaches every record by scrolling, in order, with the row count and each row position told', async () => {
    const { context, page, failures } = await openContacts();
    const names = (await host.invoke('snapshot')).ok.contacts.map((contact) => contact.name);
    assert.equal(await page.locator('table.data-table').getAttribute('aria-rowcount'), String(count + 1));
    assert.equal(await page.locator('thead tr').getAttribute('aria-rowindex'), '1');

    // Scrolls the list from top to bottom a view at a time. At each stop:
    // the rows drawn, and whether they cover the part of the list in view.
    const seen = await page.evaluate(async (scrollerText) => {
      const scroll = eval(`(${scrollerText})`)();
      const body = document.querySelector('.data-table tbody');
      const rows = new Map();
      const faults = [];
      // The widest content of each column among the rows drawn.
      const widest = [];
      let most = 0;
      for (let top = 0; ; top += scroll.clientHeight * 0.8) {
        scroll.scrollTop = top;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const drawn = Array.from(body.children);
        most = Math.max(most, drawn.length);
        for (const row of drawn) rows.set(Number(row.getAttribute('aria-rowindex')), row.querySelector('.record-link').textContent);
        const view = scroll.getBoundingClientRect();
        const list = body.getBoundingClientRect();
        const from = Math.max(view.top, list.top);
        const to = Math.min(view.bottom, list.bottom);
        const boxes = drawn.map((row) => row.getBoundingClientRect());
        if (to > from && (Math.min(...boxes.map((box) => box.top)) > from + 0.5 || Math.max(...boxes.map((box) => box.bottom)) < to - 0.5)) {
          faults.push(`rows ${drawn[0].getAttribute('aria-rowindex')}…: the view at ${top} is not covered`);
        }
        // Every cell in its header's column, its content not cut off.
        const heads = Array.from(document.querySelectorAll('.data-table thead th'), (cell) => cell.getBoundingClientRect());
        for (const row of drawn) {
          Array.from(row.children).forEach((cell, column) => {
            const box = cell.getBoundingClientRect();
            if (Math.abs(box.left - heads[column].left) > 0.5 || Math.abs(box.width - heads[column].width) > 0.5) {
              faults.push(`${cell.textContent}: outside its column`);
            }
            const range = document.createRange();
            range.selectNodeContents(cell);
            const content = range.getBoundingClientRect();
            if (content.right > box.right - parseFloat(getComputedStyle(cell).paddingRight) + 0.5) {
              faults.push(`${cell.textContent}: cut off`);
            }
            widest[column] = Math.max(widest[column] ?? 0, content.width);
          });
        }
        // Rows follow each other without gaps or overlaps.
        boxes.slice(1).forEach((box, index) => {
          if (Math.abs(box.top - boxes[index].bottom) > 0.5) faults.push(`row ${drawn[index + 1].getAttribute('aria-rowindex')} is misplaced`);
        });
        if (scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 1) break;
      }
      // Each header cell was told the widest content of its column, drawn or not.
      const told = Array.from(document.querySelectorAll('.data-table thead th'), (cell) => parseFloat(cell.style.getPropertyValue('--column-content')));
      told.forEach((width, column) => {
        if (!(Math.abs(width - widest[column]) < 0.1)) faults.push(`column ${column + 1}: ${width} told, ${widest[column]} widest`);
      });
      return { rows: Array.from(rows).sort((a, b) => a[0] - b[0]), faults, most };
    }, scroller.toString());

    assert.deepEqual(seen.faults, []);
    assert.ok(seen.most < 150, `${seen.most} rows drawn at once`);
    assert.deepEqual(
      seen.rows.map(([index]) => index),
      names.map((_, index) => index + 2),
    );
    assert.deepEqual(
      seen.rows.map(([, name]) => name),
      names,
    );
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('moves through the rows with Tab, beyond the rows first drawn, and keeps the focused row while scrolled away', async () => {
    const { context, page } = await openContacts();
    const names = (await host.invoke('snapshot')).ok.contacts.map((contact) => contact.name);
    const focused = () =>
      page.evaluate(() => {
        const link = document.activeElement;
        const row = link?.closest('tr');
        const view = link.getBoundingClientRect();
        return { name: link?.textContent, index: Number(row?.getAttribute('aria-rowindex')), inView: view.top >= 0 && view.bottom <= innerHeight };
      });
    const drawnAtFirst = await page.locator('tbody tr').count();
    await page.locator('tbody .record-link').first().focus();
    for (let step = 1; step <= drawnAtFirst + 20; step++) await page.keyboard.press('Tab');
    const ahead = await focused();
    assert.deepEqual(ahead, { name: names[drawnAtFirst + 20], index: drawnAtFirst + 22, inView: true });
    for (let step = 1; step <= 3; step++) await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).name, names[drawnAtFirst + 17]);

    // Scrolled to the end and back, the focused row stays, and Tab goes on from it.
    await page.evaluate(async (scrollerText) => {
      const scroll = eval(`(${scrollerText})`)();
      scroll.scrollTop = scroll.scrollHeight;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }, scroller.toString());
    await page.getByRole('button', { name: names[count - 1], exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), names[drawnAtFirst + 17]);
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { name: names[drawnAtFirst + 18], index: drawnAtFirst + 20, inView: true });
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 2, name: names[drawnAtFirst + 18] }).waitFor();
    await context.close();
  });

  // Runs last: it grows the list to 20,000 contacts.
  it('searches 20,000 records as the user types and shows them all again when the search is cleared', async () => {
    execFileSync('sqlite3', [host.workspaceFile(adminAccount.workspace)], { input: seedContacts(20000 - count, count + 1) });
    const { context, page, failures } = await openContacts();
    const table = page.locator('table.data-table');
    assert.equal(await table.getAttribute('aria-rowcount'), '20001');
    const search = page.getByPlaceholder('Search contacts…');
    await search.pressSequentially('contact 1999');
    const expected = ['Contact 19999', 'Contact 19998', 'Contact 19997', 'Contact 19996', 'Contact 19995', 'Contact 19994',
      'Contact 19993', 'Contact 19992', 'Contact 19991', 'Contact 19990', 'Contact 1999'];
    await page.waitForFunction((rows) => document.querySelectorAll('tbody tr').length === rows, expected.length);
    assert.deepEqual(await page.locator('tbody .record-link').allTextContents(), expected);
    // A short list draws every row as a table always has.
    assert.equal(await table.getAttribute('aria-rowcount'), null);

    await search.fill('nobody by this name');
    await page.getByText('No records match your search.').waitFor();
    await page.getByRole('button', { name: 'Clear search' }).click();
    await page.waitForFunction(() => document.querySelector('table.data-table')?.getAttribute('aria-rowcount') === '20001');
    assert.equal(await page.locator('tbody .record-link').first().textContent(), 'Contact 20000');
    assert.deepEqual(failures, []);
    await context.close();
  });
});
