// Taking goods back from the keyboard: the customer is picked first, typing finds items, Enter adds the
// highlighted one, Tab walks quantity and price, Enter goes back to the search, Ctrl+Enter posts. The
// side shows what goes against the customer's debt and what is paid back; without a refund account the
// refusal names both. Then the return's page, the returns list, and voiding it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || '');
const focusedClass = (page) => page.evaluate(() => document.activeElement?.className || '');

describe('sales returns', { timeout: 180_000 }, () => {
  let app;
  let tillId;
  let returnUrl;
  let docNo;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    const { page } = app;
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    const customer = await app.json('/api/parties/create', { type: 'C', name: 'Aýna Myradowa' });
    await page.goto(`${app.url}/accounts`);
    tillId = (await page.locator('#acc-list tbody tr:not(.collapse)', { hasText: 'CASH' }).first().getAttribute('id')).replace('acc-', '');
    await app.post(`/accounts/${tillId}/adjust`, { amount_tmt: '200', direction: 'in' });
    await page.goto(`${app.url}/returns/sale/new`);
    const wh = Number(await page.locator('#rn-wh').inputValue());
    const today = new Date().toISOString().slice(0, 10);
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0,
      notes: '', lines: [{ item_id: tea.id, warehouse_id: wh, qty: 10, unit_cost: 8, retail: 12.5, wholesale: null }],
    });
    // The customer owes 30.
    await app.json('/pos/sale', {
      customer_id: customer.id, warehouse_id: wh, discount_total: 0, notes: '',
      lines: [{ item_id: tea.id, qty: 2, unit_price: 15 }], payments: [{ method: 'credit', amount: 0 }],
    });
  });
  after(() => app?.close());

  it('posts a return from the keyboard: the debt first, the rest from the till', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/returns/sale/new`);
    assert.equal(resp.status(), 200);
    assert.equal(squash(await page.textContent('h1')), 'New sales return');
    assert.equal(await focusedId(page), 'rn-customer', 'the customer comes first');

    // The arrow keys pick the customer; Enter leads on to the items.
    const picked = async (select) => squash(await page.locator(`${select} option:checked`).textContent());
    for (let i = 0; i < 6 && !(await picked('#rn-customer')).startsWith('Aýna'); i++) await page.keyboard.press('ArrowDown');
    assert.ok((await picked('#rn-customer')).startsWith('Aýna Myradowa'));
    await page.keyboard.press('Enter');
    assert.equal(await focusedId(page), 'rn-search', 'Enter goes on to the search');

    await page.keyboard.type('green');
    await page.waitForSelector('#rn-results .list-group-item.active');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('rn-qty'));
    assert.equal(await page.locator('.rn-line .rn-price').inputValue(), '12.5', 'the price starts at retail');
    await page.keyboard.type('3');
    await page.keyboard.press('Tab');
    assert.ok((await focusedClass(page)).includes('rn-price'), 'Tab moves from quantity to price');
    await page.keyboard.type('15');
    await page.keyboard.press('Tab');
    assert.ok((await focusedClass(page)).includes('rn-condition'), 'then the condition');
    await page.keyboard.press('Enter');
    assert.equal(await focusedId(page), 'rn-search', 'Enter in a line goes back to the search');

    assert.equal(squash(await page.textContent('#rn-total')), '45.00');
    assert.equal(squash(await page.textContent('#rn-applied')), '30.00', 'the debt is paid down first');
    assert.equal(squash(await page.textContent('#rn-refund')), '15.00', 'the rest is paid back');

    // Without a refund account the server refuses, naming the debt and the rest; nothing typed is lost.
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('#rn-error:not(.d-none)');
    const refusal = squash(await page.textContent('#rn-error'));
    assert.ok(refusal.includes('30.00') && refusal.includes('15.00'), refusal);
    assert.equal(await page.locator('.rn-line').count(), 1);
    await shot(page, 'return-refused.png');

    // Tab on to the refund account, pick the till with the arrow keys, post with Ctrl+Enter.
    await page.locator('#rn-search').focus();
    for (let i = 0; i < 12 && (await focusedId(page)) !== 'rn-account'; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'rn-account', 'Tab reaches the refund account');
    for (let i = 0; i < 6 && (await page.locator('#rn-account').inputValue()) !== tillId; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('#rn-account').inputValue(), tillId, 'the till is chosen');
    await Promise.all([page.waitForURL(/\/returns\/sale\/\d+$/), page.keyboard.press('Control+Enter')]);
    returnUrl = new URL(page.url()).pathname;

    docNo = squash(await page.textContent('#rd-doc'));
    assert.match(docNo, /^SR-\d{8}-\d{4}$/);
    assert.equal(squash(await page.textContent('#rd-status')), 'Posted');
    assert.ok(squash(await page.textContent('#rd-applied')).startsWith('30.00'));
    assert.ok(squash(await page.textContent('#rd-refund')).startsWith('15.00'));
    const line = squash(await page.textContent('#rd-lines tbody'));
    assert.ok(line.includes('Green tea') && line.includes('Good (back to stock)') && line.includes('8.00'), line);
    assert.ok(squash(await page.textContent('#doc-gl')).includes(`${docNo} return — restock cost`));
    await shot(page, 'return-detail.png');
  });

  it('lists the return and voids it from its page', async () => {
    const { page } = app;
    await page.goto(`${app.url}/returns`);
    const row = page.locator('#ret-sales tbody tr', { hasText: docNo });
    assert.equal(await row.count(), 1);
    assert.ok(squash(await row.textContent()).includes('Aýna Myradowa'));
    await shot(page, 'returns.png');

    await row.locator('a', { hasText: docNo }).click();
    await page.waitForURL(`**${returnUrl}`);
    await Promise.all([page.waitForURL('**/returns'), page.click('#rd-delete button')]);
    assert.ok(squash(await page.textContent('.qb-toasts')).includes('Return deleted'));
    assert.ok(squash(await page.locator('#ret-sales tbody tr', { hasText: docNo }).textContent()).includes('Reversed'));
  });
});
