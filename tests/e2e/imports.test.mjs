// A purchase from a spreadsheet: the import page sends a workbook written by LibreOffice in the
// background while it shows how far the server has got, shows the preview, and confirming it creates
// the purchase, which links to its page. A second press of confirm is refused.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { root, shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const upload = path.join(root, 'tests/fixtures/imports/purchase_upload.xlsx');

describe('purchase import', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs', barcode: '4600000000017' });
    await app.json('/api/items/create', { name: 'Black tea', uom: 'pcs', barcode: '4600000000024' });
    await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
  });
  after(() => app?.close());

  it('uploads a workbook, previews it and confirms it once', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/purchases/import`);
    assert.equal(resp.status(), 200);
    const template = await page.request.get(`${app.url}/purchases/import/template.xlsx`);
    assert.equal(template.status(), 200);
    assert.match(template.headers()['content-disposition'], /Quobanta_Haryt_almak_shablon\.xlsx/);

    await page.setInputFiles('#pimp-file', upload);
    await Promise.all([page.waitForSelector('#pimp-preview'), page.click('#pimp-upload-btn')]);
    assert.equal(squash(await page.textContent('#pimp-counts')), '1 purchases, 2 lines, 1 price updates');
    const cells = await page.locator('#pimp-lines tbody tr').evaluateAll(
      (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent.trim())));
    assert.equal(cells.length, 2);
    assert.deepEqual(cells[0].slice(0, 1).concat(cells[0].slice(2)), ['Green tea', '12', '8.5', '102.00']);
    assert.equal(squash(await page.textContent('#pimp-total')), '162.00');
    await shot(page, 'purchase-import-preview.png');

    // Keep the plan for a second press after the page is gone.
    const plan = await page.inputValue('input[name=plan_json]');
    const token = await page.inputValue('input[name=token]');
    await Promise.all([page.waitForSelector('#pimp-done'), page.click('#pimp-confirm-btn')]);
    const link = page.locator('#pimp-created a');
    assert.match(squash(await link.textContent()), /^P-\d{8}-\d{4}$/);
    await Promise.all([page.waitForURL(/\/purchases\/\d+$/), link.click()]);
    assert.match(squash(await page.textContent('body')), /Çaý Söwda/);

    // The progress a page polls: what the server read and checked of this upload, for its own user only.
    const id = 'a1'.repeat(16);
    await page.request.post(`${app.url}/purchases/import`, {
      multipart: { progress_id: id, file: { name: 'p.xlsx', mimeType: 'application/octet-stream', buffer: readFileSync(upload) } },
    });
    const progress = await page.request.get(`${app.url}/imports/progress?id=${id}`);
    assert.deepEqual(await progress.json(), { phase: 'check', done: 2, total: 2, finished: true });

    const again = await page.request.post(`${app.url}/purchases/import/confirm`, { form: { plan_json: plan, token } });
    assert.match(squash(await again.text()), /This import was already submitted/);
  });
});
