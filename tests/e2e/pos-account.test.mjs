// A cashier's first day at the till. A named customer who hands nothing over takes the goods on
// account: the screen says so before F12, the confirmation lists the tenders and the debt, and no
// cash is booked. The open cart survives a language switch and a reload. A refusal says why. The
// receipt shows the cash handed over and the change, and Esc or Enter goes back to a new sale.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || '');
// The visible rows under a selector, each as "label | amount".
const rows = (page, selector) => page.$$eval(selector, (els) => els
  .filter((el) => el.offsetParent !== null)
  .map((el) => [...el.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).join(' | ')));

// The company's database, not one of its automatic backup copies.
function findDb(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory() && entry.name === 'backups') continue;
    if (entry.isDirectory()) {
      const found = findDb(full);
      if (found) return found;
    } else if (entry.name.endsWith('.db')) {
      return full;
    }
  }
  return null;
}

describe('a first day at the till', { timeout: 180_000 }, () => {
  let app;
  let page;
  let rice;
  let aina;
  let sql;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    page = app.page;
    await page.setViewportSize({ width: 1366, height: 768 });
    rice = await app.json('/api/items/create', { name: 'Rice', uom: 'kg' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Galla' });
    aina = await app.json('/api/parties/create', { type: 'C', name: 'Aýna Myradowa' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: new Date().toISOString().slice(0, 10), currency: 'TMT', fx_rate: 1,
      pay_account_id: null, paid_tmt: 0, notes: '',
      lines: [{ item_id: rice.id, warehouse_id: wh, qty: 10, unit_cost: 80, retail: 110, wholesale: null }],
    });
    const db = findDb(app.server.dataDir);
    assert(db, 'company database found');
    sql = (query) => execFileSync('sqlite3', [db, query]).toString().trim();
  });
  after(() => app?.close());

  it("shows before F12 that a named customer who hands nothing over takes it all on account", async () => {
    await page.goto(`${app.url}/pos`);
    await page.keyboard.type(`${rice.code}\n`, { delay: 5 });
    await page.waitForSelector('#pos-lines tbody tr');
    await page.selectOption('#pos-customer', String(aina.id));
    assert(await page.isVisible('#pos-short-wrap'), 'the debt is listed before F12');
    assert(squash(await page.textContent('#pos-short')) === '110.00', 'all of it on account');
    assert((await rows(page, '#pos-post-rows > div')).length === 0, `no tender: ${await rows(page, '#pos-post-rows > div')}`);
    await page.keyboard.press('F8');
    await page.keyboard.type('30');
    assert((await rows(page, '#pos-post-rows > div')).join() === 'Cash (Cash) | 30.00', 'the cash typed is listed');
    assert(squash(await page.textContent('#pos-short')) === '80.00', 'the rest on account');
  });

  it("keeps the open cart through a language switch and a reload", async () => {
    await Promise.all([page.waitForURL('**/pos'), page.click('.qb-lang-switch button[value=ru]')]);
    assert(await page.getAttribute('html', 'lang') === 'ru', 'the till speaks Russian');
    await page.waitForSelector('#pos-lines tbody tr');
    assert(squash(await page.textContent('#pos-lines .pos-name')) === 'Rice', 'the line is still there');
    assert(await page.inputValue('#pos-customer') === String(aina.id), 'the customer is still chosen');
    assert(await page.inputValue('#pos-cash') === '30', 'the cash typed is still there');
    await shot(page, 'pos-account-ru.png', { fullPage: false });
    await page.reload();
    await page.waitForSelector('#pos-lines tbody tr');
    assert(squash(await page.textContent('#pos-total')) === '110.00', 'the cart survives a reload');
    assert(await focusedId(page) === 'pos-search', 'the search field is ready after the reload');
    await Promise.all([page.waitForURL('**/pos'), page.click('.qb-lang-switch button[value=en]')]);
    await page.waitForSelector('#pos-lines tbody tr');
  });

  it("asks before the customer's account changes, listing the tenders, and books no cash for an empty tender", async () => {
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-confirm-modal.show');
    let shown = await rows(page, '#pos-confirm-rows > div');
    assert(shown.includes('Cash (Cash) | 30.00') && shown.includes('On account | 80.00')
      && shown.includes('Total | 110.00 TMT'), `confirmation: ${shown.join(' / ')}`);
    await page.waitForFunction(() => document.activeElement?.id === 'pos-confirm-ok');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#pos-confirm-modal', { state: 'hidden' });
    await page.waitForFunction(() => document.activeElement?.id === 'pos-cash');
    assert(sql('SELECT COUNT(*) FROM sale') === '0', 'nothing posted while the cashier decides');

    // The cash field emptied again: the whole sale goes on the customer's account.
    await page.fill('#pos-cash', '');
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-confirm-modal.show');
    shown = await rows(page, '#pos-confirm-rows > div');
    assert(!shown.some((r) => r.startsWith('Cash')) && shown.includes('On account | 110.00')
      && shown.includes('New balance | 110.00'), `confirmation without tender: ${shown.join(' / ')}`);
    await page.waitForFunction(() => document.activeElement?.id === 'pos-confirm-ok');
    await Promise.all([page.waitForURL(/\/receipt\/\d+$/), page.keyboard.press('Enter')]);
    assert((await rows(page, '#receipt-payments > div')).length === 0, 'no tender on the receipt');
    assert((await rows(page, '#receipt-debt')).join() === 'On account | 110.00', 'on account on the receipt');
    assert(sql('SELECT COUNT(*) FROM cash_move') === '0', 'no cash came in');
    assert(sql('SELECT COUNT(*) FROM sale_payment') === '0', 'no tender stored');
    assert(sql(`SELECT debit_tmt FROM ledger WHERE party_id = ${aina.id}`) === '110.0', 'the customer owes 110');
  });

  it("goes back to a new, empty sale with Esc on the receipt", async () => {
    await Promise.all([page.waitForURL('**/pos'), page.keyboard.press('Escape')]);
    await page.waitForFunction(() => document.activeElement?.id === 'pos-search');
    assert(await page.isVisible('#pos-empty'), 'the posted cart is gone');
    assert(await page.locator(`#pos-customer option[value="${aina.id}"]`).getAttribute('data-balance') === '110.0',
      'the balance shows the new debt');
  });

  it("prints the cash handed over and the change, and Enter on the receipt goes on", async () => {
    await page.keyboard.type(`${rice.code}\n`, { delay: 5 });
    await page.waitForSelector('#pos-lines tbody tr');
    await page.keyboard.press('F8');
    await page.keyboard.type('200');
    assert(squash(await page.textContent('#pos-change')) === '90.00', 'change from 200');
    await Promise.all([page.waitForURL(/\/receipt\/\d+\?/), page.keyboard.press('F12')]);
    assert((await rows(page, '#receipt-payments > div')).join() === 'Cash (Cash) | 110.00', 'the till kept what was due');
    assert((await rows(page, '#receipt-tendered')).join() === 'Tendered | 200.00', 'tendered on the receipt');
    assert((await rows(page, '#receipt-change-given')).join() === 'Change | 90.00', 'change on the receipt');
    await shot(page, 'pos-account-receipt.png');
    await Promise.all([page.waitForURL('**/pos'), page.keyboard.press('Enter')]);
    await page.waitForFunction(() => document.activeElement?.id === 'pos-search');
  });

  it("says why a sale is refused, in its own words or the server's", async () => {
    await page.keyboard.type(`${rice.code}\n`, { delay: 5 });
    await page.waitForSelector('#pos-lines tbody tr');
    await page.keyboard.press('F7');
    await page.keyboard.type('500');
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-error:not(.d-none)');
    assert(squash(await page.textContent('#pos-error'))
      === 'The sale failed: The discount cannot be negative or larger than the subtotal.', 'the screen says why');
    // A kept cart whose item has gone since: the server's own reason is shown.
    await page.fill('#pos-discount', '');
    await page.evaluate((id) => {
      for (const key of Object.keys(localStorage).filter((k) => k.startsWith('qb.pos.cart.'))) {
        const cart = JSON.parse(localStorage.getItem(key));
        cart.lines[0].item.id = id;
        localStorage.setItem(key, JSON.stringify(cart));
      }
    }, 987654);
    await page.reload();
    await page.waitForSelector('#pos-lines tbody tr');
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-error:not(.d-none)');
    const refusal = squash(await page.textContent('#pos-error'));
    assert(refusal.startsWith('The sale failed: ') && !/^The sale failed: \d+$/.test(refusal), `server's reason: ${refusal}`);
    assert(sql('SELECT COUNT(*) FROM sale') === '2', 'the refused carts posted nothing');
  });
});
