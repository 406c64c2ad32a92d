import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openApp, signedInSuite } from './harness.mjs';

describe('quotation editor and paper in Chromium against crm-test-host', () => {
  let host;
  let browser;
  let device;
  let deal;

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    const company = await host.invoke('change', { action: 'company', input: { name: 'Harbour Logistics', owner: 'Ann Admin' } });
    assert.equal(typeof company.ok, 'number');
    const contact = await host.invoke('change', {
      action: 'contact',
      input: { name: 'Mira Perera', owner: 'Ann Admin', email: 'mira@harbour.test', company: company.ok },
    });
    assert.equal(typeof contact.ok, 'number');
    const lead = await host.invoke('change', {
      action: 'lead',
      input: { name: 'Mira Perera', owner: 'Ann Admin', status: 'New', contact: contact.ok },
    });
    assert.equal(typeof lead.ok, 'number');
    const converted = await host.invoke('change', {
      action: 'convert',
      input: { lead: lead.ok, name: 'Harbour fit-out', value: 500000, currency: 'LKR', probability: 40 },
    });
    assert.equal(typeof converted.ok, 'number');
    deal = converted.ok;
  });

  it('issues a quotation whose total follows the integer rules and prints only the paper', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Pipeline' }).click();
    await page.getByRole('heading', { level: 1, name: 'Pipeline' }).waitFor();
    await page.locator('.lane article .record-link', { hasText: 'Harbour fit-out' }).click();

    const dialog = page.locator('dialog.crm-dialog');
    await dialog.getByRole('heading', { level: 2, name: 'Harbour fit-out' }).waitFor();
    await dialog.getByRole('button', { name: 'Prepare quotation' }).click();
    await dialog.getByRole('heading', { name: 'Prepare quotation' }).waitFor();
    const total = dialog.locator('.quote-total strong');
    assert.equal(await total.textContent(), 'LKR 0.00');

    // Every step rounds a half cent up: 1.5 × 19.99 = 29.985 → 29.99; less
    // 10 % (2.999 → 3.00) = 26.99; plus 15 % tax (4.0485 → 4.05) = 31.04.
    // Truncating any one of them instead gives 31.03 or 31.05.
    await dialog.getByLabel('Description', { exact: true }).fill('Dock bolts');
    await dialog.getByLabel('Quantity').fill('1.5');
    await dialog.getByLabel('Unit price').fill('19.99');
    await dialog.getByLabel('Discount %').fill('10');
    await dialog.getByLabel('Tax %').fill('15');
    assert.equal(await total.textContent(), 'LKR 31.04');
    await dialog.getByRole('button', { name: 'Issue quotation' }).click();

    await dialog.getByRole('heading', { name: 'Issued quotation' }).waitFor();
    const paper = dialog.locator('.quote-paper');
    assert.equal(await paper.locator('.paper-right strong').textContent(), 'Q-00001 / R1');
    assert.equal(await paper.getByRole('heading', { level: 3 }).textContent(), 'Mira Perera');
    assert.deepEqual(await paper.locator('tbody td').allTextContents(), ['Dock bolts', '1.5', 'LKR 19.99', '10', '15', 'LKR 31.04']);
    assert.deepEqual(await paper.locator('.paper-totals span').allTextContents(), [
      'Subtotal', 'LKR 29.99', 'Discount', 'LKR 3.00', 'Tax', 'LKR 4.05', 'Total', 'LKR 31.04',
    ]);

    const [quote, ...others] = (await host.invoke('snapshot')).ok.quotes;
    assert.deepEqual(others, []);
    assert.deepEqual(
      { deal: quote.deal, number: quote.number, revision: quote.revision, subtotal: quote.subtotal, discount: quote.discount, tax: quote.tax, total: quote.total },
      { deal, number: 1, revision: 1, subtotal: 2999, discount: 300, tax: 405, total: 3104 },
    );
    assert.deepEqual(quote.items, [{ description: 'Dock bolts', quantity: 1500, price: 1999, discount: 1000, tax: 1500, total: 3104 }]);

    // The deal lists the stored quotation and reopens its paper.
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.locator('.lane article .record-link', { hasText: 'Harbour fit-out' }).click();
    await dialog.getByRole('button', { name: 'Q-00001 / R1 · LKR 31.04' }).click();
    await dialog.getByRole('heading', { name: 'Issued quotation' }).waitFor();
    assert.equal(await paper.locator('.paper-totals span').last().textContent(), 'LKR 31.04');

    const sidebar = page.locator('.sidebar');
    const title = dialog.getByRole('heading', { name: 'Issued quotation' });
    const printButton = dialog.getByRole('button', { name: 'Print or save PDF' });
    const box = () =>
      dialog.evaluate((element) => {
        const style = getComputedStyle(element);
        return { overflow: style.overflowY, maxHeight: style.maxHeight };
      });
    assert.equal(await sidebar.isVisible(), true);
    assert.equal(await printButton.isVisible(), true);
    assert.equal((await box()).overflow, 'auto');

    await page.emulateMedia({ media: 'print' });
    await sidebar.waitFor({ state: 'hidden' });
    assert.equal(await page.locator('.crm-main').isVisible(), false);
    assert.equal(await title.isVisible(), false);
    assert.equal(await printButton.isVisible(), false);
    assert.equal(await paper.isVisible(), true);
    assert.equal(await paper.locator('.paper-totals span').last().isVisible(), true);
    // The paper is printed whole, not cut at the height of the on-screen box.
    assert.deepEqual(await box(), { overflow: 'visible', maxHeight: 'none' });
    await page.emulateMedia({ media: 'screen' });
    await sidebar.waitFor({ state: 'visible' });

    assert.deepEqual(failures, []);
    await context.close();
  });

  it('previews the total that is stored, for lines whose gross, discount and tax are exact halves', async () => {
    // Each line meets a rounding edge (in cents): the gross 999.5, the
    // discount 1.5, the tax 0.5 on a net of 5, the tax 1.5 on the net of 5
    // that a 50 % discount leaves, and the tax 0.5 after a discount of 0.5
    // on a gross of 4.5.
    const lines = [
      { quantity: '0.5', price: '19.99', discount: '0', tax: '0', total: 1000 },
      { quantity: '1', price: '0.03', discount: '50', tax: '0', total: 1 },
      { quantity: '1', price: '0.05', discount: '0', tax: '10', total: 6 },
      { quantity: '1', price: '0.10', discount: '50', tax: '30', total: 7 },
      { quantity: '1.5', price: '0.03', discount: '10', tax: '12.5', total: 5 },
    ];
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Pipeline' }).click();
    await page.getByRole('heading', { level: 1, name: 'Pipeline' }).waitFor();
    await page.locator('.lane article .record-link', { hasText: 'Harbour fit-out' }).click();
    const dialog = page.locator('dialog.crm-dialog');
    await dialog.getByRole('button', { name: 'Prepare quotation' }).click();
    await dialog.getByRole('heading', { name: 'Prepare quotation' }).waitFor();
    for (const [index, line] of lines.entries()) {
      if (index > 0) await dialog.getByRole('button', { name: 'Add line' }).click();
      const group = dialog.getByRole('group', { name: `Line ${index + 1}`, exact: true });
      await group.getByLabel('Description').fill(`Edge ${index + 1}`);
      await group.getByLabel('Quantity').fill(line.quantity);
      await group.getByLabel('Unit price').fill(line.price);
      await group.getByLabel('Discount %').fill(line.discount);
      await group.getByLabel('Tax %').fill(line.tax);
    }
    const preview = await dialog.locator('.quote-total strong').textContent();
    await dialog.getByRole('button', { name: 'Issue quotation' }).click();
    await dialog.getByRole('heading', { name: 'Issued quotation' }).waitFor();

    const stored = (await host.invoke('snapshot')).ok.quotes.find((quote) => quote.items[0]?.description === 'Edge 1');
    assert.equal(preview, `LKR ${(stored.total / 100).toFixed(2)}`);
    assert.deepEqual(stored.items.map((item) => item.total), lines.map((line) => line.total));
    assert.equal(stored.total, 1019);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("brings the editor's refusal into view from the top of a hundred lines", async () => {
    const items = Array.from({ length: 100 }, (_, i) => ({ description: `Part ${i + 1}`, quantity: 1000, price: 100, discount: 0, tax: 0 }));
    const issued = await host.invoke('change', { action: 'quote', input: { deal, valid: '2099-12-31', items } });
    assert.equal(typeof issued.ok, 'number');
    const { number } = (await host.invoke('snapshot')).ok.quotes.find((quote) => quote.id === issued.ok);
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Quotations' }).click();
    await page.locator('.record-link', { hasText: `Q-${String(number).padStart(5, '0')} / R1` }).click();
    const dialog = page.locator('dialog.crm-dialog');
    await dialog.getByRole('button', { name: 'Create revision' }).click();
    await dialog.getByRole('heading', { name: 'Prepare quotation' }).waitFor();
    // A 101st line: the form takes it, the native side refuses it.
    await dialog.getByRole('button', { name: 'Add line' }).click();
    await dialog.getByRole('group', { name: 'Line 101', exact: true }).getByLabel('Description').fill('One too many');
    // Issued with Enter from the first line, at the top of the form.
    await dialog.getByRole('group', { name: 'Line 1', exact: true }).getByLabel('Description').focus();
    await page.keyboard.press('Enter');
    const notice = dialog.locator('.crm-notice', { hasText: 'Add between 1 and 100 quote lines.' });
    await notice.waitFor();
    const inSight = await notice.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return element.contains(document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2));
    });
    assert.equal(inSight, true);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it('prints a quotation longer than a page on as many pages as it needs', async () => {
    const items = Array.from({ length: 70 }, (_, i) => ({
      description: `Fitting ${i + 1}`, quantity: 1000, price: 100 * (i + 1), discount: 0, tax: 0,
    }));
    const issued = await host.invoke('change', { action: 'quote', input: { deal, valid: '2099-12-31', items } });
    assert.equal(typeof issued.ok, 'number');
    const { number } = (await host.invoke('snapshot')).ok.quotes.find((quote) => quote.id === issued.ok);
    const { context, page } = await openApp({ host, browser, device });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Quotations' }).click();
    await page.getByRole('heading', { level: 1, name: 'Quotations' }).waitFor();
    await page.locator('.record-link', { hasText: `Q-${String(number).padStart(5, '0')} / R1` }).click();
    const paper = page.locator('dialog.crm-dialog .quote-paper');
    await paper.locator('tbody tr').nth(69).waitFor();

    // Seventy lines take three or four A4 pages; a paper cut at the height
    // of the on-screen dialog would print on one.
    const pdf = (await page.pdf({ format: 'A4' })).toString('latin1');
    const pages = pdf.match(/\/Type\s*\/Page\b/g)?.length ?? 0;
    assert.ok(pages >= 3, `printed on ${pages} page(s)`);
    await context.close();
  });
});
