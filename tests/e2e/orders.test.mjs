// A cart the stock cannot serve becomes a customer order: the till's shortage dialog opens the order
// screen with the cart's customer, lines, warehouses and prices; a deposit is taken and the order
// page shows it held, waiting for stock.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();

describe('customer orders', { timeout: 180_000 }, () => {
  let app;
  let kettle;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    const { page } = app;
    kettle = await app.json('/api/items/create', { name: 'Copper kettle', uom: 'pcs' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Mis Önüm' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: new Date().toISOString().slice(0, 10), currency: 'TMT', fx_rate: 1,
      pay_account_id: null, paid_tmt: 0, notes: '',
      lines: [{ item_id: kettle.id, warehouse_id: wh, qty: 2, unit_cost: 30, retail: 45, wholesale: null }],
    });
  });
  after(() => app?.close());

  it("opens an order from the till's shortage dialog", async () => {
    const { page } = app;
    await page.goto(`${app.url}/pos`);
    const customer = await page.locator('#pos-customer').inputValue();
    await page.keyboard.type('5*');
    await page.keyboard.type(`${kettle.code}\n`, { delay: 5 });
    await page.waitForFunction(() => document.querySelector('#pos-lines .pos-qty')?.value === '5');
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-short-modal.show');
    await Promise.all([page.waitForURL('**/orders/new'), page.click('#pos-short-order')]);

    // The cart arrived: one line of 5 at the till's price, the till's customer, and a word about it.
    await page.waitForSelector('#on-rows tr');
    assert.ok(await page.isVisible('#on-from-till'), 'the screen says the cart came from the till');
    assert.equal(await page.locator('#on-customer').inputValue(), customer);
    assert.equal(await page.locator('#on-rows tr').count(), 1);
    assert.ok(squash(await page.textContent('#on-rows .on-label')).includes('Copper kettle'));
    assert.equal(await page.locator('#on-rows .on-qty').inputValue(), '5');
    assert.equal(await page.locator('#on-rows .on-price').inputValue(), '45.00');
    assert.equal(squash(await page.textContent('#on-total')), '225.00');

    await page.fill('#on-deposit', '50');
    await shot(page, 'order-from-till.png', { fullPage: false });
    await Promise.all([page.waitForURL(/\/orders\/\d+$/), page.click('#on-save')]);
    assert.match(squash(await page.textContent('#od-doc')), /^SO-\d{8}-\d{4}$/);
    assert.equal(squash(await page.textContent('#od-value')), '225.00 TMT');
    assert.equal(squash(await page.textContent('#od-deposit')), '50.00 TMT');
    assert.ok(await page.isVisible('#od-waiting'), 'two kettles in stock cannot serve five');
    assert.ok(squash(await page.textContent('#od-deposits')).includes('PAY-'), 'the deposit is listed');

    // A reload of the order screen starts empty: the cart is carried over once.
    await page.goto(`${app.url}/orders/new`);
    assert.equal(await page.locator('#on-rows tr').count(), 0);
  });
});
