// Receiving stock from the keyboard: the search field is ready, typing finds items, Enter adds the
// highlighted one, Tab walks quantity and cost (and the new selling price), Enter goes back to the
// search, a scanned code adds one more, Ctrl+Enter saves. Then a purchase in the second currency on
// credit, an edit (void and replace) and a delete.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || '');
const focusedClass = (page) => page.evaluate(() => document.activeElement?.className || '');

async function addBySearch(page, text) {
  await page.keyboard.type(text);
  await page.waitForSelector('#pn-results .list-group-item.active');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.classList.contains('pn-qty'));
}

describe('purchases', { timeout: 180_000 }, () => {
  let app;
  let green;
  let tillId;
  let firstUrl;
  let usdUrl;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    await app.post('/fx/secondary/enable', { code: 'USD', tmt_per_unit: '19.5', effective_from: '2025-01-01' });
    // Two items and 200 in the till.
    green = await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs' });
    await app.json('/api/items/create', { name: 'Black tea', uom: 'pcs' });
    await app.page.goto(`${app.url}/accounts`);
    tillId = (await app.page.locator('#acc-list tbody tr:not(.collapse)', { hasText: 'CASH' }).first().getAttribute('id')).replace('acc-', '');
    await app.post(`/accounts/${tillId}/adjust`, { amount_tmt: '200', direction: 'in' });
  });
  after(() => app?.close());

  it('receives stock in the primary currency from the keyboard, paid from the till', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/purchases/new`);
    assert(resp.status() === 200, `receive screen opens (${resp.status()})`);
    assert((await page.textContent('h1')).trim() === 'Receive stock', 'screen title');
    assert(await focusedId(page) === 'pn-search', 'the search field is ready');

    // Saving without a supplier shows the refusal on the screen.
    await addBySearch(page, 'green');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('#pn-error:not(.d-none)');
    assert((await page.textContent('#pn-error')).includes('pick a supplier'), 'refusal shown');

    // New supplier through the quick-add, from the keyboard.
    await page.click('#pn-supplier-add');
    await page.waitForFunction(() => document.activeElement?.id === 'pn-sup-name');
    await page.keyboard.type('Çaý Söwda');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'pn-search');
    assert(squash(await page.locator('#pn-supplier option:checked').textContent()).startsWith('Çaý Söwda'), 'new supplier picked');

    // Quantity and cost of the green tea line, by Tab; Enter goes back to the search.
    await page.locator('.pn-line .pn-qty').first().focus();
    await page.keyboard.type('5');
    await page.keyboard.press('Tab');
    assert((await focusedClass(page)).includes('pn-cost'), 'Tab moves from quantity to cost');
    await page.keyboard.type('12.5');
    await page.keyboard.press('Enter');
    assert(await focusedId(page) === 'pn-search', 'Enter in a line goes back to the search');

    // Black tea with a new retail price: quantity, Tab, cost, Tab (line total is skipped), retail.
    await addBySearch(page, 'black');
    await page.keyboard.type('3');
    await page.keyboard.press('Tab');
    await page.keyboard.type('20');
    await page.keyboard.press('Tab');
    assert((await focusedClass(page)).includes('pn-retail'), 'then the new retail price');
    await page.keyboard.type('30');
    await page.keyboard.press('Enter');

    // A scanner types the code and Enter: the same item again adds one to its line.
    await page.keyboard.type(green.code);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.pn-line .pn-qty')?.value === '6');
    assert(await page.locator('.pn-line').count() === 2, 'no second line for a repeated item');

    await page.selectOption('#pn-account', tillId);
    assert(squash(await page.textContent('#pn-total')) === '135.00', `total 6 x 12.50 + 3 x 20.00 (${await page.textContent('#pn-total')})`);
    assert(await page.inputValue('#pn-paid') === '135.00', 'paying from an account pays the whole total');
    await page.locator('#pn-search').focus();
    await shot(page, 'purchase-new.png');

    await Promise.all([page.waitForURL(/\/purchases\/\d+$/), page.keyboard.press('Control+Enter')]);
    firstUrl = page.url();
    assert(squash(await page.textContent('#pd-doc')).match(/^P-\d{8}-0001$/), 'purchase number');
    assert((await page.textContent('.toast')).includes('Purchase saved'), 'save flashed');
    assert(squash(await page.textContent('#pd-total')) === '135.00 TMT', 'total on the purchase page');
    assert(squash(await page.textContent('#pd-outstanding')) === '0.00 TMT', 'nothing owed');
    assert(await page.locator('#pd-lines tbody tr').count() === 2, 'two lines');
    await shot(page, 'purchase-detail.png');
    const found = await (await page.request.get(`${app.url}/api/items/search?q=black`)).json();
    assert(found[0].retail_tmt === 30 && found[0].qty === 3, `new retail price and stock (${JSON.stringify(found[0])})`);
  });

  it('receives stock in the second currency on credit', async () => {
    const { page } = app;
    await page.goto(`${app.url}/purchases/new`);
    await page.selectOption('#pn-supplier', await page.locator('#pn-supplier option', { hasText: 'Çaý Söwda' }).getAttribute('value'));
    await page.selectOption('#pn-currency', 'USD');
    assert(await page.inputValue('#pn-rate') === '19.5', 'the book rate is offered');
    // Both teas match; the arrow keys move the highlight.
    await page.locator('#pn-search').focus();
    await page.keyboard.type('tea');
    await page.waitForFunction(() => document.querySelectorAll('#pn-results .list-group-item-action').length === 2);
    await page.keyboard.press('ArrowDown');
    assert(squash(await page.textContent('#pn-results .active')).includes('Green tea'), 'second match highlighted');
    await shot(page, 'purchase-search.png', { fullPage: false });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('pn-qty'));
    assert(squash(await page.textContent('.pn-line .pn-name')) === 'Green tea', 'the highlighted item was added');
    await page.keyboard.type('4');
    await page.keyboard.press('Tab');
    await page.keyboard.type('2');
    assert(squash(await page.textContent('#pn-total')) === '156.00', 'primary total at the rate');
    assert(squash(await page.textContent('#pn-total-foreign-wrap')) === '8.00 USD', 'total in the purchase currency');
    await shot(page, 'purchase-new-usd.png');
    await Promise.all([page.waitForURL(/\/purchases\/\d+$/), page.keyboard.press('Control+Enter')]);
    usdUrl = page.url();
    assert(squash(await page.textContent('#pd-total')) === '156.00 TMT', 'converted total');
    assert(squash(await page.textContent('#pd-outstanding')) === '156.00 TMT', 'owed to the supplier');
  });

  it('edits the first purchase by voiding and replacing it', async () => {
    const { page } = app;
    await page.goto(firstUrl);
    await Promise.all([page.waitForURL(/edit_purchase=/), page.click('#pd-edit')]);
    assert(await page.locator('.pn-line').count() === 2, 'lines carried over');
    assert(await page.inputValue('#pn-paid') === '135.00', 'payment carried over');
    await shot(page, 'purchase-edit.png');
    await page.locator('.pn-line .pn-qty').first().focus();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('8');
    assert(squash(await page.textContent('#pn-total')) === '160.00', 'edited total');
    assert(await page.inputValue('#pn-paid') === '160.00', 'full payment follows the total');
    await Promise.all([page.waitForURL(/\/purchases\/\d+$/), page.keyboard.press('Control+Enter')]);
    assert(page.url() !== firstUrl, 'the replacement is a new document');
    assert(squash(await page.textContent('#pd-doc')).endsWith('-0003'), 'with a new number');
  });

  it('deletes the purchase in the second currency', async () => {
    const { page } = app;
    await page.goto(usdUrl);
    await Promise.all([page.waitForURL('**/purchases'), page.click('#pd-delete button')]);
    assert((await page.textContent('.toast')).includes('Purchase deleted'), 'delete flashed');
    const reversed = await page.locator('#purch-list tbody tr', { hasText: 'Reversed' }).count();
    assert(reversed === 2, `the edited and the deleted purchase are reversed (${reversed})`);
    await shot(page, 'purchases.png');
  });
});
