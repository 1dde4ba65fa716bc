// Sending goods back to a supplier from the keyboard: the supplier first, then the item search, Enter
// adds the item and puts the cursor in its quantity, Enter goes back to the search, Ctrl+Enter posts.
// More than the supplier's own lots hold is refused with the reason; the return's page shows the lots
// it took from, and deleting it from there lands on the returns list.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || '');

describe('purchase returns', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    const { page } = app;
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    await page.goto(`${app.url}/returns/purchase/new`);
    const wh = Number(await page.locator('#pr-wh').inputValue());
    const today = new Date().toISOString().slice(0, 10);
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0,
      notes: '', lines: [{ item_id: tea.id, warehouse_id: wh, qty: 4, unit_cost: 8 }, { item_id: tea.id, warehouse_id: wh, qty: 2, unit_cost: 11 }],
    });
  });
  after(() => app?.close());

  it('posts a return from the keyboard, lists it and deletes it', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/returns/purchase/new`);
    assert.equal(resp.status(), 200);
    assert.equal(squash(await page.textContent('h1')), 'New purchase return');
    assert.equal(await focusedId(page), 'pr-supplier', 'the supplier comes first');

    const picked = async () => squash(await page.locator('#pr-supplier option:checked').textContent());
    for (let i = 0; i < 6 && !(await picked()).startsWith('Çaý'); i++) await page.keyboard.press('ArrowDown');
    assert.ok((await picked()).startsWith('Çaý Söwda'));
    await page.keyboard.press('Enter');
    assert.equal(await focusedId(page), 'pr-search', 'Enter goes on to the items');

    await page.keyboard.type('green');
    await page.waitForSelector('#pr-results .list-group-item.active');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('pr-qty'));
    assert.equal(squash(await page.textContent('.pr-line .pr-have')), '6');
    await page.keyboard.type('7');
    await page.keyboard.press('Enter');
    assert.equal(await focusedId(page), 'pr-search', 'Enter in a line goes back to the search');

    // Seven is more than the supplier's lots hold: refused with the reason, the line kept.
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('#pr-error:not(.d-none)');
    const refusal = squash(await page.textContent('#pr-error'));
    assert.ok(refusal.includes('short by 1.000'), refusal);
    assert.equal(await page.locator('.pr-line').count(), 1);

    await page.locator('.pr-line .pr-qty').focus();
    await page.keyboard.type('5');
    await Promise.all([page.waitForURL(/\/returns\/purchase\/\d+$/), page.keyboard.press('Control+Enter')]);
    const url = new URL(page.url()).pathname;
    const docNo = squash(await page.textContent('#prd-doc'));
    assert.match(docNo, /^PR-\d{8}-\d{4}$/);
    // 4 at 8.00 and 1 at 11.00, against what is owed to the supplier.
    assert.ok(squash(await page.textContent('#prd-total')).startsWith('43.00'));
    assert.equal(squash(await page.textContent('#prd-method')), 'Reduce what we owe the supplier');
    assert.equal(await page.locator('#prd-lots tbody tr').count(), 2);
    assert.ok(squash(await page.textContent('#doc-gl')).includes(`${docNo} return — AP applied`));
    await shot(page, 'purchase-return-detail.png');

    await page.goto(`${app.url}/returns`);
    const row = page.locator('#ret-purchase tbody tr', { hasText: docNo });
    assert.equal(await row.count(), 1);
    await row.locator('a', { hasText: docNo }).click();
    await page.waitForURL(`**${url}`);
    await Promise.all([page.waitForURL('**/returns'), page.click('#prd-delete button')]);
    assert.ok(squash(await page.textContent('.qb-toasts')).includes('Return deleted'));
    assert.equal(await page.locator('#ret-purchase tbody tr', { hasText: docNo }).count(), 0);
  });
});
