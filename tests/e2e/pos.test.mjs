// Selling at the till from the keyboard: the search field is ready, a typed name lists matches and
// Enter adds the highlighted one, a scanned code and Enter adds its item, + adds one more, F8 takes
// the cash and shows the change, F12 completes the sale and opens its receipt address. A second
// page shows the cart on the customer display while it is built, then the thanks with the change.
// Then F12 pressed twice while the till waits sends one sale, and a shortage is shown, not posted.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || '');

describe('till', { timeout: 180_000 }, () => {
  let app;
  let display;
  let green;
  let black;
  let lastBefore;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    const { page } = app;
    // Two teas bought in with their retail prices, 6 of each in the main warehouse.
    green = await app.json('/api/items/create', { name: 'Green tea', uom: 'pcs' });
    black = await app.json('/api/items/create', { name: 'Black tea', uom: 'pcs' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    const resp = await page.goto(`${app.url}/pos`);
    assert(resp.status() === 200, `till opens (${resp.status()})`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: new Date().toISOString().slice(0, 10), currency: 'TMT', fx_rate: 1,
      pay_account_id: null, paid_tmt: 0, notes: '',
      lines: [
        { item_id: green.id, warehouse_id: wh, qty: 6, unit_cost: 8, retail: 12.5, wholesale: null },
        { item_id: black.id, warehouse_id: wh, qty: 6, unit_cost: 6, retail: 9.25, wholesale: null },
      ],
    });
  });
  after(() => app?.close());

  it('sells from the keyboard while the customer display follows', async () => {
    const { page } = app;
    // The customer display, on a second page.
    display = await app.browser.newPage();
    let resp = await display.goto(`${app.url}/display?ch=shop`);
    assert(resp.status() === 200, 'display opens');

    await page.bringToFront();
    resp = await page.goto(`${app.url}/pos`);
    assert((await page.title()).startsWith('POS'), 'till title');
    assert(await focusedId(page) === 'pos-search', 'the search field is ready');
    await display.waitForSelector('#disp-idle:not(.d-none)');
    assert(squash(await display.textContent('.disp-shop')) === 'Gül Dükany', 'display shows the shop');

    // A typed name lists matches; Enter adds the highlighted one and the field is ready again.
    await page.keyboard.type('green');
    await page.waitForSelector('#pos-results .list-group-item.active');
    assert(squash(await page.textContent('#pos-results .active')).includes('12.50'), 'match shows its retail price');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#pos-lines tbody tr');
    assert(await focusedId(page) === 'pos-search', 'focus stays in the search');

    // A scanner types the code and Enter at once; + adds one more of the selected line.
    await page.keyboard.type(`${black.code}\n`, { delay: 5 });
    await page.waitForFunction(() => document.querySelectorAll('#pos-lines tbody tr').length === 2);
    await page.keyboard.press('+');
    await page.waitForFunction(() => document.querySelectorAll('#pos-lines .pos-qty')[1]?.value === '2');
    assert(squash(await page.textContent('#pos-total')) === '31.00', 'total 12.50 + 2 × 9.25');

    // The display follows the cart while it is built.
    await display.waitForFunction(() => document.querySelectorAll('#disp-lines tbody tr').length === 2
      && document.getElementById('disp-total').textContent === '31.00');
    const shownLines = squash(await display.textContent('#disp-lines'));
    assert(shownLines.includes('Green tea') && shownLines.includes('2 pcs × 9.25'), `display lines: ${shownLines}`);
    await shot(page, 'pos-cart.png', { fullPage: false });
    await shot(display, 'pos-display-cart.png', { fullPage: false });

    // F8 takes the cash; the change shows at once.
    await page.keyboard.press('F8');
    assert(await focusedId(page) === 'pos-cash', 'F8 goes to the cash field');
    await page.keyboard.type('50');
    assert(squash(await page.textContent('#pos-change')) === '19.00', 'change from 50');

    // F12 completes the sale and opens its receipt address.
    await Promise.all([page.waitForURL(/\/receipt\/\d+(\?.*)?$/), page.keyboard.press('F12')]);
    const last = await (await page.request.get(`${app.url}/pos/last-sale`)).json();
    assert(new URL(page.url()).pathname === last.receipt_url, `the sale's receipt address opened (${page.url()})`);
    assert(/^S-\d{8}-0001$/.test(last.doc_no), `sale number ${last.doc_no}`);
    assert(last.total === 31, `posted total ${JSON.stringify(last)}`);
    await display.waitForSelector('#disp-done:not(.d-none)');
    assert(squash(await display.textContent('#disp-done-change')) === '19.00', 'display shows the change');
    await shot(display, 'pos-display-done.png', { fullPage: false });
  });

  it('sends one sale when F12 is pressed twice while the till waits', async () => {
    const { page } = app;
    let sent = 0;
    await page.route('**/pos/sale', async (route) => {
      sent += 1;
      await new Promise((r) => setTimeout(r, 600));
      await route.continue();
    });
    await page.goto(`${app.url}/pos`);
    await display.waitForSelector('#disp-idle:not(.d-none)');
    // Scans faster than the answers come back still join the cart in scan order.
    await page.keyboard.type(`${black.code}\n${green.code}\n${black.code}\n`, { delay: 0 });
    await page.waitForFunction(() => document.querySelectorAll('#pos-lines .pos-qty')[0]?.value === '2');
    const names = await page.locator('#pos-lines .pos-name').allTextContents();
    assert(names.join('|') === 'Black tea|Green tea', `scan order: ${names.join('|')}`);
    await page.click('#pos-clear');
    await page.waitForSelector('#pos-empty:not(.d-none)');
    await page.keyboard.press('F2');
    // The till kept what was due, not the 50 handed over: nothing was credited to the walk-in customer.
    assert(await page.locator('#pos-customer option:checked').getAttribute('data-balance') === '0.0', 'no overpayment');
    await page.keyboard.type(`${green.code}\n`, { delay: 5 });
    await page.waitForSelector('#pos-lines tbody tr');
    await page.keyboard.press('F12');
    await page.waitForFunction(() => document.getElementById('pos-complete').disabled);
    await page.keyboard.press('F12');
    await page.keyboard.press('Control+Enter');
    await page.waitForURL(/\/receipt\/\d+(\?.*)?$/);
    assert(sent === 1, `one request for one cart (${sent})`);
    await page.unroute('**/pos/sale');
  });

  it('finds the posted sale on the next F12 when its answer was lost', async () => {
    const { page } = app;
    lastBefore = await (await page.request.get(`${app.url}/pos/last-sale`)).json();
    let attempts = 0;
    await page.route('**/pos/sale', async (route) => {
      attempts += 1;
      await route.fetch();  // the server posts the sale...
      await route.abort();  // ...and the till never hears back
    });
    await page.goto(`${app.url}/pos`);
    await page.keyboard.type(`${green.code}\n`, { delay: 5 });
    await page.waitForSelector('#pos-lines tbody tr');
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-error:not(.d-none)');
    await Promise.all([page.waitForURL(/\/receipt\/\d+(\?.*)?$/), page.keyboard.press('F12')]);
    assert(attempts === 1, `the cart was sent once (${attempts})`);
    assert(new URL(page.url()).pathname === `/receipt/${lastBefore.sale_id + 1}`, `the posted sale's receipt (${page.url()})`);
    await page.unroute('**/pos/sale');
  });

  it('shows a shortage instead of posting it', async () => {
    const { page } = app;
    await page.goto(`${app.url}/pos`);
    await page.keyboard.type('7*');
    assert(squash(await page.textContent('#pos-mult')) === '7 ×', 'quantity set before the scan');
    await page.keyboard.type(`${black.code}\n`, { delay: 5 });
    await page.waitForFunction(() => document.querySelector('#pos-lines .pos-qty')?.value === '7');
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-short-modal.show');
    await page.waitForSelector('.modal-backdrop.show');
    const shortage = squash(await page.textContent('#pos-short-rows'));
    assert(shortage.includes('Black tea') && shortage.includes('7') && shortage.includes('4'), `shortage: ${shortage}`);
    await page.waitForTimeout(400);  // the modal's fade, for the picture only
    await shot(page, 'pos-shortage.png', { fullPage: false });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.id === 'pos-search');
    assert(!(await page.locator('#pos-complete').isDisabled()), 'the till is usable again');
    const lastAfter = await (await page.request.get(`${app.url}/pos/last-sale`)).json();
    assert(lastAfter.sale_id === lastBefore.sale_id + 1, 'no sale for the short cart');
  });
});
