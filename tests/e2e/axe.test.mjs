// Accessibility: axe-core runs over every page a shop uses, signed out, as the administrator and as a
// cashier, on a company with an item, parties, a purchase, a sale, a payment and an order so the detail pages
// exist. Any serious or critical finding, or an empty table header, fails the test, listed as page,
// rule and node.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { newCompany, root, startApp } from './harness.mjs';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const BLOCKING = new Set(['serious', 'critical']);
// Rules that fail the test whatever impact axe gives them: a column of buttons still needs a header.
const ALWAYS = new Set(['empty-table-header']);

// Runs axe on the page as it is now; returns one line per offending node.
async function axeFindings(page, label) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => {
    const res = await window.axe.run(document, { resultTypes: ['violations'] });
    return res.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), impact: n.impact, summary: n.failureSummary })),
    }));
  });
  const lines = [];
  for (const v of violations) {
    for (const n of v.nodes) {
      if (!BLOCKING.has(n.impact || v.impact) && !ALWAYS.has(v.id)) continue;
      const why = (n.summary || '').replace(/\s+/g, ' ').trim();
      lines.push(`${label} | ${v.id} (${n.impact || v.impact}) | ${n.target} | ${v.help}${why ? ` — ${why}` : ''}`);
    }
  }
  return lines;
}

const noFindings = (findings) => assert.ok(findings.length === 0,
  `${findings.length} accessibility finding(s):\n${findings.join('\n')}`);

describe('accessibility of every page', { timeout: 900_000 }, () => {
  let app;
  let page;
  const ids = {};
  // Opens a page (or takes the one on screen) and returns axe's findings on it.
  const check = async (label, url) => {
    if (url) {
      const resp = await page.goto(`${app.url}${url}`);
      assert.ok(resp.ok(), `${label}: ${url} opens (${resp.status()})`);
      // Pages that poll never go quiet; a short settle lets their scripts draw first.
      await page.waitForLoadState('networkidle', { timeout: 1500 }).catch(() => {});
    }
    return axeFindings(page, label);
  };
  const checkAll = async (role, pages) => {
    const findings = [];
    for (const [label, url] of pages) findings.push(...await check(`${role} ${label}`, url));
    return findings;
  };

  before(async () => {
    app = await startApp({ setup: false });
    page = app.page;
    await page.addInitScript(() => { window.print = () => {}; });
  });
  after(() => app?.close());

  it('the first-run setup and the welcome page after it', async () => {
    const findings = await check('setup', '/setup');
    await newCompany(app.server, page, { currency: 'TMT' });
    // The flash toast of a finished form is part of the page as users see it.
    findings.push(...await check('welcome (with a flash)'));
    noFindings(findings);
  });

  it("the administrator's pages", async () => {
    // A company with one of everything, so every detail page exists.
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    const customer = await app.json('/api/parties/create', { type: 'C', name: 'Aýna Myradowa' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    const till = Number(await page.locator('.pos-tender-account option[data-kind="cash"]').first().getAttribute('value'));
    const today = new Date().toISOString().slice(0, 10);
    const purchase = await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0,
      notes: '', lines: [{ item_id: tea.id, warehouse_id: wh, qty: 10, unit_cost: 8, retail: 12.5, wholesale: null }],
    });
    const sale = await app.json('/pos/sale', {
      customer_id: customer.id, warehouse_id: wh, discount_total: 0, notes: '',
      lines: [{ item_id: tea.id, qty: 2, unit_price: 12.5 }],
      payments: [{ method: 'cash', amount: 10, account_id: till }],
    });
    const paid = await app.post('/payments/save', {
      direction: 'in', party_id: String(customer.id), account_id: String(till), method: 'cash', amount_tmt: '5',
      doc_date: today, ref: 'R-1', notes: '',
    });
    assert.equal(paid.status(), 303, `payment saved: ${await paid.text()}`);
    const paymentId = Number((paid.headers().location.match(/\/payments\/(\d+)/) || [])[1]);
    // An employee with an advance, and an expense, so the staff and expense pages have rows.
    const hired = await app.post('/employees/save', { full_name: 'Jeren Atayewa', position: 'Seller', monthly_salary_tmt: '900' });
    assert.equal(hired.status(), 303, `employee saved: ${await hired.text()}`);
    const employeeId = Number((hired.headers().location.match(/\/employees\/(\d+)/) || [])[1]);
    const advanced = await app.post('/advances/save',
      { employee_id: String(employeeId), account_id: String(till), amount_tmt: '2', doc_date: today });
    assert.equal(advanced.status(), 303, `advance paid: ${await advanced.text()}`);
    const spent = await app.post('/expenses/save',
      { coa_code: '6600', account_id: String(till), amount_tmt: '3', doc_date: today, notes: 'Paper' });
    assert.equal(spent.status(), 303, `expense saved: ${await spent.text()}`);
    // A transfer to the other warehouse, a completed count and a draft count of that other warehouse.
    await page.goto(`${app.url}/transfers/new`);
    const other = Number(await page.locator('#tn-to option').evaluateAll(
      (os, from) => os.map((o) => o.value).find((v) => Number(v) !== from), wh));
    const transfer = await app.json('/transfers/save',
      { from_wh_id: wh, to_wh_id: other, notes: '', lines: [{ item_id: tea.id, qty: 1 }] });
    const count = await app.json('/stock-counts/save',
      { warehouse_id: wh, notes: '', lines: [{ item_id: tea.id, counted_qty: 5 }] });
    await app.json(`/stock-counts/${count.cid}/complete`, {});
    const draft = await app.json('/stock-counts/save',
      { warehouse_id: other, notes: '', lines: [{ item_id: tea.id, counted_qty: 2 }] });
    const made = await app.post('/settings/users/create',
      { username: 'kassir', full_name: 'Merjen Kassir', role: 'cashier', password: 'kassa1' });
    assert.equal(made.status(), 303);
    const taken = await app.json('/returns/sale/save', {
      customer_id: customer.id, warehouse_id: wh, refund_account_id: till, notes: '',
      lines: [{ item_id: tea.id, qty: 1, unit_price: 12.5, condition: 'ok' }],
    });
    const sentBack = await app.json('/returns/purchase/save', {
      supplier_id: supplier.id, warehouse_id: wh, refund_method: 'cash', refund_account_id: till, notes: '',
      lines: [{ item_id: tea.id, qty: 1 }],
    });
    const order = await app.json('/orders/save', {
      customer_id: customer.id, doc_date: today, notes: 'Call first',
      lines: [{ item_id: tea.id, warehouse_id: wh, qty: 3, agreed_price: 12 }],
      deposit_tmt: 10, pay_account_id: till, deposit_method: 'cash',
    });
    Object.assign(ids, { tea, supplier, customer, purchase: purchase.id ?? purchase.purchase_id, sale: sale.sale_id, paymentId,
      ret: taken.return_id, pret: sentBack.return_id, order: order.order_id });
    assert.ok(Number.isInteger(ids.purchase) && paymentId > 0, `purchase ${JSON.stringify(purchase)}, payment ${paymentId}`);
    // Shareholders come with the company's records (no page registers them), so their forms show.
    execFileSync('sqlite3', [path.join(app.server.dataDir, 'quobanta.db'),
      "INSERT INTO shareholder(code, name, share_pct, capital_invested) VALUES ('A', 'Aýna', 1.0, 0)"]);

    const findings = await checkAll('admin', [
      ['dashboard', '/dashboard'], ['welcome', '/welcome'], ['help', '/help'], ['import hub', '/onboarding/import'],
      ['opening stock import', '/inventory/opening'], ['contacts import', '/contacts/import'], ['workbook import', '/import'],
      ['items', '/items'], ['new item', '/items/new'], ['item', `/items/${tea.id}`], ['units', '/uoms'],
      ['item labels', `/items/${tea.id}/barcode?copies=2&auto_print=0`],
      ['label sheet', `/items/barcodes/print?ids=${tea.id}&auto_print=0`],
      ['customers', '/customers'], ['suppliers', '/suppliers'],
      ['customer', `/parties/${customer.id}`], ['supplier', `/parties/${supplier.id}`],
      ['purchases', '/purchases'], ['new purchase', '/purchases/new'], ['purchase', `/purchases/${ids.purchase}`],
      ['purchase import', '/purchases/import'], ['warehouses', '/warehouses'],
      ['transfers', '/transfers'], ['new transfer', '/transfers/new'], ['transfer', `/transfers/${transfer.id}`],
      ['stock counts', '/stock-counts'], ['new stock count', '/stock-counts/new'],
      ['draft stock count', `/stock-counts/new?cid=${draft.cid}`], ['stock count', `/stock-counts/${count.cid}`],
      ['till', '/pos'], ['customer payment at the till', '/pos/customer-payment'],
      ['receipt', `/receipt/${ids.sale}`],
      ['money accounts', '/accounts'], ['cash', '/cash'], ['journal', '/journal'],
      ['payments', '/payments'], ['new payment', '/payments/new?direction=in'],
      ['new supplier payment', '/payments/new?direction=out'],
      ['payment', `/payments/${paymentId}`], ['payment voucher', `/payments/${paymentId}/receipt`],
      ['employees', '/employees'], ['new employee', '/employees/new'], ['employee', `/employees/${employeeId}`],
      ['expenses', '/expenses'], ['new expense', '/expenses/new'],
      ['exchange rates', '/fx'],
      ['returns', '/returns'], ['new return', '/returns/sale/new'], ['return', `/returns/sale/${ids.ret}`],
      ['new purchase return', '/returns/purchase/new'], ['purchase return', `/returns/purchase/${ids.pret}`],
      ['users', '/settings/users'], ['stores', '/settings/stores'], ['company settings', '/settings/company'],
      ['API keys', '/settings/api-keys'],
      ['backup', '/settings/backup'],
      ['orders', '/orders'], ['open orders', '/orders?status=open'], ['new order', '/orders/new'],
      ['edit order', `/orders/new?edit_order=${ids.order}`], ['order', `/orders/${ids.order}`],
      ['order sheet', `/orders/${ids.order}/print?auto_print=0`],
      ['profit and loss', '/reports/pl'], ['aged receivables', '/reports/aged'],
      ['aged payables', '/reports/aged?kind=AP'], ['collections', '/reports/collections'],
      ['customer statement', `/parties/${customer.id}/statement`],
      ['reports', '/reports'], ['inventory valuation', '/reports/stock'],
      ['aged inventory', '/reports/aged-inventory?threshold_days=0'], ['sales register', '/reports/sales'],
      ['item profitability', '/reports/profitability'], ['expenses report', '/reports/expenses'],
      ['general ledger', '/reports/gl'], ['activity log', '/audit'],
      ['balance sheet', '/reports/balance-sheet'], ['shareholders', '/shareholders'],
    ]);
    // The order screen with a line found by the search.
    await page.goto(`${app.url}/orders/new`);
    await page.fill('#on-search', tea.code);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#on-rows tr');
    findings.push(...await check('admin new order with a line'));
    // The till with a line in its cart, and the customer display showing it.
    await page.goto(`${app.url}/pos`);
    await page.keyboard.type(`${tea.code}\n`, { delay: 5 });
    await page.waitForSelector('#pos-lines tbody tr');
    findings.push(...await check('admin till with a cart'));
    findings.push(...await check('customer display', '/display'));
    // A refused expense: the form again with its reason.
    await page.goto(`${app.url}/expenses/new`);
    await page.selectOption('#exp-coa', '6100');
    await page.fill('#exp-amount', '5');
    await page.evaluate(() => { document.getElementById('exp-employee').required = false; });
    await Promise.all([page.waitForLoadState('load'), page.click('#exp-save')]);
    assert.ok(await page.isVisible('#form-error'), 'the refusal is shown on the form');
    findings.push(...await check('admin expense refused'));
    // A purchase workbook whose items this shop does not have: the import's list of refusals.
    await page.goto(`${app.url}/purchases/import`);
    await page.setInputFiles('#pimp-file', path.join(root, 'tests/fixtures/imports/purchase_upload.xlsx'));
    await Promise.all([page.waitForSelector('#pimp-errors'), page.click('#pimp-upload-btn')]);
    findings.push(...await check('admin purchase import refused'));
    // A label sheet with nothing ticked: the item list again with the reason.
    await page.goto(`${app.url}/items/barcodes/print?ids=`);
    assert.ok(await page.isVisible('#form-error'), 'the refused label sheet is shown on the item list');
    findings.push(...await check('admin label sheet refused'));
    // A report whose period is refused: the filters again with the reason.
    await page.goto(`${app.url}/reports/pl?start=2025-02-30`);
    assert.ok(await page.isVisible('#form-error'), 'the refusal is shown above the filters');
    findings.push(...await check('admin report refused'));
    // The ledger's rebuild dialog, and the ledger with a rebuild's result.
    await page.goto(`${app.url}/reports/gl`);
    await page.click('#gl-rebuild-open');
    await page.waitForSelector('#gl-rebuild-modal.show');
    findings.push(...await check('admin ledger rebuild dialog'));
    findings.push(...await check('admin ledger rebuilt', '/reports/gl?rebuilt=1_1_1_12'));
    // The new-return screen with a line in it.
    await page.goto(`${app.url}/returns/sale/new`);
    await page.locator('#rn-search').focus();
    await page.keyboard.type(`${tea.code}\n`, { delay: 5 });
    await page.waitForSelector('#rn-lines tbody tr');
    findings.push(...await check('admin new return with a line'));
    // The new purchase-return screen with a line, settled in cash.
    await page.goto(`${app.url}/returns/purchase/new`);
    await page.locator('#pr-search').focus();
    await page.keyboard.type(`${tea.code}\n`, { delay: 5 });
    await page.waitForSelector('#pr-lines tbody tr');
    await page.check('#pr-method-cash');
    findings.push(...await check('admin new purchase return with a line'));
    // A second store: a transfer request on its way, and the planning reports.
    findings.push(...await check('admin to-buy', '/reports/to-buy'));
    assert.equal((await app.post('/settings/stores/create', { code: 'north', name: 'North' })).status(), 303);
    await page.goto(`${app.url}/transfers/requests/new`);
    const storeIds = await page.locator('#rn-from option').evaluateAll((os) => os.map((o) => o.value).filter(Boolean));
    const request = await app.json('/transfers/requests/save',
      { from_store_id: Number(storeIds[0]), to_store_id: Number(storeIds[1]), notes: '', lines: [{ item_id: tea.id, qty_requested: 2 }] });
    findings.push(...await check('admin transfer request', `/transfers/requests/${request.id}`));
    assert.equal((await app.post(`/transfers/requests/${request.id}/approve`, {})).status(), 303);
    await app.json(`/transfers/requests/${request.id}/send`, { lines: [{ item_id: tea.id, qty_sent: 1 }] });
    findings.push(...await checkAll('admin', [
      ['transfer requests', '/transfers/requests'],
      ['new transfer request', `/transfers/requests/new?item=${tea.id}&qty=2`],
      ['transfer request on its way', `/transfers/requests/${request.id}`],
      ['replenishment', '/reports/replenishment'],
    ]));
    // The error page a browser gets for an unknown address.
    await page.goto(`${app.url}/no-such-page`);
    findings.push(...await check('error page'));
    // A report whose filter is refused: the page again with its reason.
    await page.goto(`${app.url}/reports/sales?start=2025-02-30`);
    findings.push(...await check('admin sales register refused'));
    // A second store: the stock per store and the store comparison.
    const store = await app.post('/settings/stores/create', { code: 'NORTH', name: 'North' });
    assert.equal(store.status(), 303, `store added: ${await store.text()}`);
    findings.push(...await check('admin stock per store', '/reports/stock-availability'));
    findings.push(...await check('admin store comparison', '/reports/stores'));
    noFindings(findings);
  });

  it('the sign-in page, with and without a refusal', async () => {
    await app.post('/logout', {});
    const findings = await check('sign-in', '/login');
    await page.fill('#username', 'owner');
    await page.fill('#password', 'wrong-password');
    await Promise.all([page.waitForLoadState('load'), page.click('main form button[type=submit]')]);
    findings.push(...await check('sign-in refused'));
    noFindings(findings);
  });

  it("the cashier's pages", async () => {
    await page.goto(`${app.url}/login`);
    await page.fill('#username', 'kassir');
    await page.fill('#password', 'kassa1');
    await Promise.all([page.waitForURL('**/dashboard'), page.click('main form button[type=submit]')]);
    noFindings(await checkAll('cashier', [
      ['dashboard', '/dashboard'], ['till', '/pos'], ['customer payment at the till', '/pos/customer-payment'],
      ['receipt', `/receipt/${ids.sale}`], ['items', '/items'], ['customers', '/customers'],
      ['customer', `/parties/${ids.customer.id}`], ['purchases', '/purchases'], ['new purchase', '/purchases/new'],
      ['purchase', `/purchases/${ids.purchase}`],
      ['new return', '/returns/sale/new'], ['return', `/returns/sale/${ids.ret}`],
      ['purchase return', `/returns/purchase/${ids.pret}`],
      ['orders', '/orders'], ['new order', '/orders/new'], ['order', `/orders/${ids.order}`],
      ['customer statement', `/parties/${ids.customer.id}/statement`],
    ]));
  });
  it('the phone pages, on a phone-sized screen', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await app.post('/logout', {});
      const findings = await check('phone sign-in', '/m/login');
      await page.fill('#username', 'owner');
      await page.fill('#password', 'wrong-password');
      await Promise.all([page.waitForLoadState('load'), page.click('main form button[type=submit]')]);
      findings.push(...await check('phone sign-in refused'));
      await page.fill('#username', 'owner');
      await page.fill('#password', 'secret1');
      await Promise.all([page.waitForURL('**/m/'), page.click('main form button[type=submit]')]);
      findings.push(...await check('phone lookup'));
      const find = async (q, ready) => {
        await page.fill('#m-q', q);
        await page.keyboard.press('Enter');
        await page.waitForSelector(ready);
      };
      await find(ids.tea.code, '#m-item:not(.d-none)');
      findings.push(...await check('phone lookup with an item'));
      await find('tea', '#m-find-results button');
      findings.push(...await check('phone lookup with matches'));
      await find('no such thing', '#m-find-status:not(:empty)');
      findings.push(...await check('phone lookup without a match'));
      for (const [label, url] of [['phone sell', '/m/sell'], ['phone receive', '/m/buy']]) {
        findings.push(...await check(label, url));
        await page.goto(`${app.url}${url}?code=${encodeURIComponent(ids.tea.code)}`);
        await page.waitForSelector('#m-lines li');
        findings.push(...await check(`${label} with a line`));
      }
      await page.click('#m-post');
      await page.waitForSelector('#m-error:not(.d-none)');
      findings.push(...await check('phone receive refused'));
      noFindings(findings);
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });
});
