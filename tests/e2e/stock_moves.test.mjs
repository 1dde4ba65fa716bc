// Moving and counting stock with a barcode scanner (it types the code, then Enter): a transfer of two
// scans of one item is one line of 2; a count scanned item by item, saved as a draft, resumed with
// the full-count list, scanned on and completed, books the shortage.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || '');

// A scanner: the code typed fast, then Enter; waits until the line's quantity shows `expect`.
async function scan(page, code, lineSelector, qtySelector, expect) {
  await page.keyboard.type(`${code}\n`, { delay: 5 });
  await page.waitForFunction(([line, input, want]) => [...document.querySelectorAll(line)]
    .some((row) => row.querySelector(input)?.value === want), [lineSelector, qtySelector, expect]);
}

describe('stock moves', { timeout: 180_000 }, () => {
  let app;
  let tea;
  let cups;
  let main;
  let floor;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs', barcode: '4600001' });
    cups = await app.json('/api/items/create', { name: 'Tea cup', uom: 'pcs', barcode: '4600002' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    await app.page.goto(`${app.url}/transfers/new`);
    const options = await app.page.locator('#tn-from option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    main = Number(options.find(([, t]) => t.includes('(MAIN)'))[0]);
    floor = Number(options.find(([, t]) => t.includes('(SHOP)'))[0]);
    const today = new Date().toISOString().slice(0, 10);
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, paid_tmt: 0, notes: '',
      lines: [
        { item_id: tea.id, warehouse_id: main, qty: 10, unit_cost: 8 },
        { item_id: cups.id, warehouse_id: main, qty: 4, unit_cost: 3 },
      ],
    });
  });
  after(() => app?.close());

  it('moves two scans of one item as one line of 2', async () => {
    const { page } = app;
    await page.goto(`${app.url}/transfers/new`);
    assert.equal(await focusedId(page), 'tn-search', 'the item field is ready for the scanner');
    await page.selectOption('#tn-from', String(main));
    await page.selectOption('#tn-to', String(floor));
    await page.focus('#tn-search');
    await scan(page, '4600001', '.tn-line', '.tn-qty', '1');
    assert.equal(await focusedId(page), 'tn-search', 'ready for the next scan');
    await scan(page, '4600001', '.tn-line', '.tn-qty', '2');
    assert.equal(await page.locator('.tn-line').count(), 1, 'one line per item');
    assert.equal(squash(await page.textContent('.tn-line .tn-have')), '10', 'stock of the source shown');

    // More than the source holds is refused on the screen with the figures.
    await page.locator('.tn-line .tn-qty').fill('11');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('#tn-error:not(.d-none)');
    assert.match(squash(await page.textContent('#tn-error')), /Not enough stock in the source warehouse:.*need 11, have 10/);

    await page.locator('.tn-line .tn-qty').fill('2');
    await Promise.all([page.waitForURL(/\/transfers\/\d+$/), page.keyboard.press('Control+Enter')]);
    assert.match(squash(await page.textContent('#td-lines tbody')), /Green tea 2 pcs 8\.00 16\.00/);
    assert.equal(squash(await page.textContent('#td-to')), 'Shop floor');
    await shot(page, 'transfer-detail.png');
  });

  it('scans a count, saves it, resumes it in full-count mode and completes it', async () => {
    const { page } = app;
    await page.goto(`${app.url}/stock-counts/new`);
    await page.selectOption('#cn-wh', String(main));
    await page.focus('#cn-search');
    for (const want of ['1', '2', '3']) await scan(page, '4600001', '.cn-line', '.cn-qty', want);
    assert.equal(await page.locator('.cn-line').count(), 1, 'one line per item');
    // Book 8 in the main warehouse after the transfer: 3 found is 5 short.
    assert.equal(squash(await page.textContent('.cn-line .cn-variance')), '-5');

    await Promise.all([page.waitForURL(/\/stock-counts\/new\?cid=\d+$/), page.click('#cn-save')]);
    const cid = page.url().match(/cid=(\d+)/)[1];
    assert.match(squash(await page.textContent('h1')), /^SC-/, 'the draft is resumed');
    assert.equal(await page.locator('.cn-line .cn-qty').inputValue(), '3', 'what was counted is kept');

    // The full-count list adds the cups at 0 found; one cup turns up.
    await page.click('#cn-load-all');
    await page.waitForFunction(() => document.querySelectorAll('.cn-line').length === 2);
    assert.equal(await page.locator('.cn-line .cn-qty').first().inputValue(), '3', 'counted tea kept');
    await page.focus('#cn-search');
    await scan(page, '4600002', '.cn-line', '.cn-qty', '1');
    await shot(page, 'stock-count-draft.png');

    await Promise.all([page.waitForURL(`**/stock-counts/${cid}`), page.click('#cn-complete')]);
    assert.equal(squash(await page.textContent('#cd-status')), 'Posted');
    // 5 tea at 8.00 and 3 cups at 3.00 short.
    assert.equal(squash(await page.textContent('#cd-shrink')), '49.00 TMT');
    assert.equal(squash(await page.textContent('#cd-surplus')), '0.00 TMT');
    assert.match(squash(await page.textContent('#doc-gl')), /stock shortage/);

    // Reversal from the detail page puts the stock back.
    await Promise.all([page.waitForURL(`**/stock-counts/${cid}`), page.click('#cd-reverse button')]);
    assert.equal(squash(await page.textContent('#cd-status')), 'Reversed');
    const stock = await app.page.request.get(`${app.url}/api/warehouse-stock?wh=${main}`, { headers: { Accept: 'application/json' } });
    const books = Object.fromEntries((await stock.json()).map((r) => [r.code, r.book]));
    assert.deepEqual(books, { [tea.code]: 8, [cups.code]: 4 });
  });
});
