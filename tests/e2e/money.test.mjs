// Money: put a float in the till, take a customer's payment and print its voucher (opened with
// auto-print, and as the printer sees it), post a journal entry with the page's line helpers,
// read the cash page, and void the payment.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();

describe('money', { timeout: 180_000 }, () => {
  let app;
  let tillId;
  let docNo;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    // Count print requests instead of opening a print dialog.
    await app.page.addInitScript(() => {
      window.__printed = 0;
      window.print = () => { window.__printed += 1; };
    });
  });
  after(() => app?.close());

  it('puts a float of 200 into the till through the adjustment form', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/accounts`);
    assert(resp.status() === 200, `accounts page opens (${resp.status()})`);
    assert((await page.textContent('h1')).trim() === 'Money accounts', 'accounts title');
    const tillRow = page.locator('#acc-list tbody tr:not(.collapse)', { hasText: 'CASH' }).first();
    tillId = (await tillRow.getAttribute('id')).replace('acc-', '');
    await tillRow.locator('button[data-bs-toggle="collapse"]').click();
    const adjust = page.locator(`#acc-more-${tillId} form.acc-adjust`);
    await adjust.waitFor({ state: 'visible' });
    await adjust.locator('input[name="amount_tmt"]').fill('200');
    await adjust.locator('input[name="reason"]').fill('Opening float');
    await shot(page, 'money-accounts-adjust.png');
    await Promise.all([page.waitForURL('**/accounts'), adjust.locator('button[type=submit]').click()]);
    assert((await page.textContent('.toast')).includes('Account adjusted'), 'adjustment flashed');
    assert(squash(await page.textContent(`#acc-${tillId} [data-balance]`)) === '200.00', 'till holds 200');
    await shot(page, 'money-accounts.png');
  });

  it('takes a payment whose voucher prints by itself, and as the printer sees it', async () => {
    const { page } = app;
    await page.goto(`${app.url}/payments/new?direction=in`);
    const walkIn = await page.locator('#pay-party option', { hasText: 'Walk-in customer' }).getAttribute('value');
    await page.selectOption('#pay-party', walkIn);
    await page.selectOption('#pay-account', tillId);
    await page.fill('#pay-amount', '75.50');
    await page.fill('#pay-ref', 'R-1');
    await shot(page, 'money-payment-new.png');
    await Promise.all([page.waitForURL('**/receipt?auto_print=1'), page.click('#pay-form button[type=submit]')]);
    await page.waitForLoadState('load');
    await page.waitForFunction(() => window.__printed === 1, null, { timeout: 5000 });
    assert(squash(await page.textContent('#voucher-title')) === 'Payment receipt', 'voucher title');
    assert(squash(await page.textContent('#voucher-amount')) === '75.50 TMT', 'voucher amount');
    assert(squash(await page.textContent('#voucher-party')).startsWith('Walk-in customer'), 'voucher party');
    assert(squash(await page.textContent('#voucher-shop')) === 'Gül Dükany', 'shop on the voucher');
    await shot(page, 'money-voucher.png');

    // As the printer sees it: no navigation, no buttons, the voucher alone.
    await page.emulateMedia({ media: 'print' });
    assert(!(await page.isVisible('.qb-topbar')), 'top bar hidden in print');
    assert(!(await page.isVisible('#voucher-print')), 'print button hidden in print');
    assert(await page.isVisible('#voucher'), 'voucher printed');
    await shot(page, 'money-voucher-print.png');
    await page.emulateMedia({ media: 'screen' });
    await page.click('#voucher-print');
    assert(await page.evaluate(() => window.__printed) === 2, 'print button prints');
    docNo = squash(await page.textContent('#voucher-no'));
    assert(/^PAY-\d{8}-0001$/.test(docNo), `payment number (${docNo})`);
  });

  it('posts a journal entry, offering the till line only the till accounts', async () => {
    const { page } = app;
    await page.goto(`${app.url}/journal`);
    const lines = page.locator('#jrn-lines tbody tr.jrn-line');
    await page.fill('#jrn-memo', 'Tea for the shop');
    await lines.nth(0).locator('select[name="coa_code"]').selectOption('6900');
    await lines.nth(0).locator('input[name="debit"]').fill('12.40');
    await lines.nth(1).locator('select[name="coa_code"]').selectOption('1000');
    assert(await lines.nth(1).locator('select[name="account_id"]').inputValue() === tillId, 'the only till is picked');
    assert(!(await lines.nth(0).locator('select[name="account_id"]').isVisible()), 'no account on an expense line');
    await lines.nth(1).locator('input[name="credit"]').fill('12.4');
    assert(squash(await page.textContent('#jrn-diff')) === '0.00', 'entry balances');
    await page.click('#jrn-add');
    assert(await lines.count() === 5, 'a line was added');
    await shot(page, 'money-journal-form.png');
    await Promise.all([page.waitForURL('**/journal'), page.click('#jrn-form button[type=submit]')]);
    const newest = page.locator('#jrn-entries > .card').first();
    assert(squash(await newest.textContent()).includes('Tea for the shop'), 'entry listed first');
    await shot(page, 'money-journal.png');
  });

  it('lists the movements on the cash page, newest first', async () => {
    const { page } = app;
    await page.goto(`${app.url}/cash`);
    const rows = await page.$$eval('#cash-moves tbody tr', (trs) => trs.map((tr) => tr.innerText.replace(/\s+/g, ' ').trim()));
    assert(rows.length === 3, `three movements (${rows.length})`);
    assert(rows[0].includes('−12.40') && rows[1].includes('+75.50') && rows[2].includes('+200.00'), `movements (${rows})`);
    assert(squash(await page.textContent('#cash-accounts')).includes('263.10'), 'till balance');
    await shot(page, 'money-cash.png');
  });

  it('voids the payment from its page', async () => {
    const { page } = app;
    await page.goto(`${app.url}/payments`);
    await Promise.all([page.waitForURL(/\/payments\/\d+$/), page.click(`#pay-list a:text("${docNo}")`)]);
    await shot(page, 'money-payment-detail.png');
    await Promise.all([page.waitForURL('**/payments'), page.click('#pm-void button')]);
    assert((await page.textContent('.toast')).includes('Payment deleted'), 'void flashed');
    assert(squash(await page.textContent('#pay-list tbody tr')).includes('Reversed'), 'payment listed as reversed');
    await shot(page, 'money-payments.png');
  });
});
