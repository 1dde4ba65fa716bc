// Opening stock from a spreadsheet: the page offers the template in the user's language, sends a
// workbook written by LibreOffice, shows the preview (new and existing items, the total as of the
// chosen date) and confirming it posts the stock once; a second press of the same preview is refused.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { root, shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const upload = path.join(root, 'tests/fixtures/imports/opening_stock.xlsx');

describe('opening stock import', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs', barcode: '4600000000017' });
  });
  after(() => app?.close());

  it('uploads a workbook, previews it and confirms it once', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/inventory/opening`);
    assert.equal(resp.status(), 200);
    const template = await page.request.get(`${app.url}/inventory/opening/template.xlsx`);
    assert.equal(template.status(), 200);
    assert.match(template.headers()['content-disposition'], /Quobanta_Opening_Inventory_template\.xlsx/);

    await page.fill('#oimp-cutover', '2026-01-31');
    await page.setInputFiles('#oimp-file', upload);
    await Promise.all([page.waitForSelector('#oimp-preview'), page.click('#oimp-upload-btn')]);
    assert.equal(squash(await page.textContent('#oimp-summary')),
      '2 new items, 1 existing items; total value 393.00 as of 2026-01-31.');
    const cells = await page.locator('#oimp-rows tbody tr').evaluateAll(
      (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent.trim())));
    assert.deepEqual(cells.map((r) => [r[1], r[3], r[5], r[7]]), [
      ['Green tea', '12 pcs', '102.00', 'Existing'],
      ['Şeker ak', '25.5 kg', '51.00', 'New'],
      ['Rice 5kg', '4 bag', '240.00', 'New'],
    ]);
    // No warehouse code: the main warehouse; SHOP: the shop's.
    assert.equal(cells[0][6], cells[1][6]);
    assert.notEqual(cells[2][6], cells[0][6]);
    await shot(page, 'opening-import-preview.png');

    const plan = await page.inputValue('input[name=plan_json]');
    const token = await page.inputValue('input[name=token]');
    await Promise.all([page.waitForSelector('#oimp-done'), page.click('#oimp-confirm-btn')]);
    assert.equal(squash(await page.textContent('#oimp-done-msg')),
      '3 stock rows posted and 2 new items created. Total value 393.00 as of 2026-01-31.');

    // The new item's page shows its opening lot.
    await page.goto(`${app.url}/items`);
    assert.match(squash(await page.textContent('body')), /Rice 5kg/);

    const again = await page.request.post(`${app.url}/inventory/opening/confirm`, { form: { plan_json: plan, token } });
    assert.match(squash(await again.text()), /This upload was already submitted or expired/);

    // The progress a page polls while the upload is read and checked.
    const id = 'b2'.repeat(16);
    await page.request.post(`${app.url}/inventory/opening/upload`, {
      multipart: { progress_id: id, cutover: '2026-01-31',
        file: { name: 'o.xlsx', mimeType: 'application/octet-stream', buffer: readFileSync(upload) } },
    });
    const progress = await page.request.get(`${app.url}/imports/progress?id=${id}`);
    assert.deepEqual(await progress.json(), { phase: 'check', done: 3, total: 3, finished: true });
  });
});
