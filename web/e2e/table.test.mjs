// A data table with more columns than any list of the program, alone in
// Chromium (e2e/wide-table.html through Vite's development server): every
// body cell lies exactly under its header cell, in a list drawn whole and in
// a long list drawn near the view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { launch } from './harness.mjs';

describe('a data table of fourteen columns in Chromium', () => {
  let server;
  let browser;

  before(async () => {
    server = await createServer({
      root: fileURLToPath(new URL('..', import.meta.url)),
      logLevel: 'error',
      server: { host: '127.0.0.1', port: 0, hmr: false },
      optimizeDeps: { include: ['react', 'react/jsx-runtime', 'react/jsx-dev-runtime', 'react-dom', 'react-dom/client'] },
    });
    await server.listen();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  for (const rows of [40, 2000]) {
    it(`lays every cell of ${rows} rows under its header cell`, async () => {
      const page = await browser.newPage({ viewport: { width: 1280, height: 850 } });
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(new URL(`e2e/wide-table.html?columns=14&rows=${rows}`, server.resolvedUrls.local[0]).href);
      await page.locator('tbody tr').first().waitFor();
      const faults = await page.evaluate(async () => {
        await document.fonts.ready;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const heads = Array.from(document.querySelectorAll('.data-table thead th'), (cell) => cell.getBoundingClientRect());
        const found = [];
        for (const row of document.querySelectorAll('.data-table tbody tr')) {
          Array.from(row.children).forEach((cell, column) => {
            const box = cell.getBoundingClientRect();
            if (Math.abs(box.left - heads[column].left) > 0.5 || Math.abs(box.width - heads[column].width) > 0.5) {
              found.push(`${cell.textContent}: ${box.left}+${box.width} under ${heads[column].left}+${heads[column].width}`);
            }
          });
        }
        return found;
      });
      assert.equal(await page.locator('thead th').count(), 14);
      assert.deepEqual(faults, []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
