// A transfer request between two stores, as people do it with a barcode scanner (it types the code,
// then Enter): the request is made, the sender scans the goods out, the receiver scans part of them
// in, and the sender recalls the rest.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();

async function scan(page, code, qtySelector, expect) {
  await page.keyboard.type(`${code}\n`, { delay: 5 });
  await page.waitForFunction(([input, want]) => document.querySelector(input)?.value === want, [qtySelector, expect]);
}

describe('transfer requests', { timeout: 180_000 }, () => {
  let app;
  let tea;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    const made = await app.post('/settings/stores/create', { code: 'north', name: 'North' });
    assert.equal(made.status(), 303);
    tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs', barcode: '4600001' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    await app.page.goto(`${app.url}/transfers/new`);
    const options = await app.page.locator('#tn-from option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    const main = Number(options.find(([, t]) => t.includes('(MAIN)'))[0]);
    const today = new Date().toISOString().slice(0, 10);
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, paid_tmt: 0, notes: '',
      lines: [{ item_id: tea.id, warehouse_id: main, qty: 10, unit_cost: 8 }],
    });
  });
  after(() => app?.close());

  it('requests, sends, receives part and recalls the rest', async () => {
    const { page } = app;
    await page.goto(`${app.url}/transfers`);
    await Promise.all([page.waitForURL('**/transfers/requests'), page.click('#tr-requests')]);
    await Promise.all([page.waitForURL('**/transfers/requests/new'), page.click('#treq-new')]);
    const stores = await page.locator('#rn-from option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    const mainStore = stores.find(([, t]) => t.includes('(MAIN)'))[0];
    const north = stores.find(([, t]) => t.includes('(NORTH)'))[0];
    await page.selectOption('#rn-from', mainStore);
    await page.selectOption('#rn-to', north);

    // The same store twice is refused on the screen, and nothing typed is lost.
    await page.focus('#rn-search');
    await scan(page, '4600001', '.rn-line .rn-qty', '1');
    await scan(page, '4600001', '.rn-line .rn-qty', '2');
    assert.equal(await page.locator('.rn-line').count(), 1, 'one line per item');
    await page.selectOption('#rn-to', mainStore);
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('#rn-error:not(.d-none)');
    assert.equal(squash(await page.textContent('#rn-error')), 'Source and destination stores must differ.');
    await page.selectOption('#rn-to', north);
    await page.locator('.rn-line .rn-qty').fill('5');
    await Promise.all([page.waitForURL(/\/transfers\/requests\/\d+$/), page.keyboard.press('Control+Enter')]);
    assert.equal(squash(await page.textContent('#rd-status')), 'Requested');

    // The sender scans 3 out.
    await page.focus('#rs-search');
    for (const want of ['1', '2', '3']) await scan(page, '4600001', '.rs-line .rs-qty', want);
    await Promise.all([page.waitForLoadState('load'), page.click('#rs-submit')]);
    await page.waitForFunction(() => document.querySelector('#rd-status')?.textContent.trim() === 'Sent');
    assert.equal(squash(await page.textContent('#rd-lines .rd-on-way')), '3');

    // The receiver takes 2 in: 1 stays on the way.
    await page.focus('#rs-search');
    for (const want of ['1', '2']) await scan(page, '4600001', '.rs-line .rs-qty', want);
    await Promise.all([page.waitForLoadState('load'), page.click('#rs-submit')]);
    await page.waitForFunction(() => document.querySelector('#rd-lines .rd-received')?.textContent.trim() === '2');
    assert.equal(squash(await page.textContent('#rd-status')), 'Sent');
    assert.equal(squash(await page.textContent('#rd-lines .rd-on-way')), '1');
    assert.match(squash(await page.textContent('#rd-moves')), /Sent.*T-.*Received.*T-/);
    await shot(page, 'transfer-request.png');

    // The sender recalls what is still on the way.
    await Promise.all([page.waitForLoadState('load'), page.click('#rd-recall button')]);
    await page.waitForFunction(() => document.querySelector('#rd-status')?.textContent.trim() === 'Cancelled');
    assert.match(squash(await page.textContent('.qb-toasts')), /In-transit goods returned to the source store/);
    assert.equal(await page.locator('#rs-form').count(), 0, 'nothing left to scan');
  });
});
