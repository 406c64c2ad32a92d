import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openApp, signedInSuite } from './harness.mjs';

describe('CSV card in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;
  let folder;

  signedInSuite((started) => {
    ({ host, browser, device } = started);
    folder = mkdtempSync(join(tmpdir(), 'velmar-csv-'));
  });

  after(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it('imports companies from a file and exports them through the save dialog', async () => {
    const { context, page } = await openApp({ host, browser, device });
    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /CSV import & export/ }).click();
    await page.getByLabel('Records').selectOption('company');

    const file = '\uFEFFName, PHONE ,notes\r\n"Harbour, Ltd",\'+94 11 234,"two\r\nlines"\r\n\r\nLanka Tea,,\'\'quoted\r\n';
    await page.locator('input[type=file]').setInputFiles({ name: 'companies.csv', mimeType: 'text/csv', buffer: Buffer.from(file) });
    const feedback = page.locator('.setting-feedback');
    await feedback.filter({ hasText: 'imported' }).waitFor();
    assert.equal(await feedback.textContent(), '2 companies imported into this device.');
    const stored = (await host.invoke('snapshot')).ok.companies.map(({ name, phone, notes, owner }) => ({ name, phone, notes, owner }));
    assert.deepEqual(stored, [
      { name: 'Lanka Tea', phone: '', notes: "'quoted", owner: 'Ann Admin' },
      { name: 'Harbour, Ltd', phone: '+94 11 234', notes: 'two\r\nlines', owner: 'Ann Admin' },
    ]);

    const target = join(folder, 'companies.csv');
    await host.post('/test/dialogs', { answers: [target] });
    await page.getByRole('button', { name: 'Export CSV' }).click();
    await feedback.filter({ hasText: 'CSV saved' }).waitFor();
    assert.equal(await feedback.textContent(), `CSV saved: ${target}`);
    const written = readFileSync(target, 'utf8');
    // The guarded values come back unchanged when read again.
    assert.match(written, /"'\+94 11 234"/);
    assert.match(written, /"''quoted"/);

    // A file the card refuses shows its reason after "Error: ".
    await page.locator('input[type=file]').setInputFiles({ name: 'bad.csv', mimeType: 'text/csv', buffer: Buffer.from('name\n"open') });
    await feedback.filter({ hasText: 'Error' }).waitFor();
    assert.equal(await feedback.textContent(), 'Error: CSV has an unfinished quoted value.');
    await context.close();
  });

  // Both sides hold the limit: the card refuses the file before sending
  // anything, and the command refuses any caller. The user reads one text.
  it("refuses more than 10,000 rows with the native side's text", async () => {
    const { context, page } = await openApp({ host, browser, device });
    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /CSV import & export/ }).click();
    await page.getByLabel('Records').selectOption('company');
    const names = Array.from({ length: 10001 }, (_, i) => `Over ${i}`);
    const before = (await host.invoke('snapshot')).ok.companies.length;

    await page.locator('input[type=file]').setInputFiles({ name: 'many.csv', mimeType: 'text/csv', buffer: Buffer.from(`name\n${names.join('\n')}\n`) });
    const feedback = page.locator('.setting-feedback');
    await feedback.filter({ hasText: 'Error' }).waitFor();
    const native = await host.invoke('import_csv', { kind: 'company', records: names.map((name) => ({ name })) });
    assert.equal(await feedback.textContent(), `Error: ${native.err}`);
    assert.equal((await host.invoke('snapshot')).ok.companies.length, before);
    await context.close();
  });
});
