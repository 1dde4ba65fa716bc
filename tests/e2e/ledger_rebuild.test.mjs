// The ledger rebuild as the owner runs it from the ledger page: the confirmation dialog (cancel
// leaves everything as it was), the busy state while the server works, the result message, and a
// refusal shown on the page with the ledger kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();

describe('ledger rebuild', { timeout: 180_000 }, () => {
  let app;
  let db;
  const sql = (statement) => execFileSync('sqlite3', [db, statement]).toString().trim();

  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    db = path.join(app.server.dataDir, 'quobanta.db');
    const { page } = app;
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    const till = Number(await page.locator('.pos-tender-account option[data-kind="cash"]').first().getAttribute('value'));
    const today = new Date().toISOString().slice(0, 10);
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0,
      notes: '', lines: [{ item_id: tea.id, warehouse_id: wh, qty: 10, unit_cost: 8, retail: 12.5, wholesale: null }],
    });
    const walkIn = Number(sql("SELECT id FROM party WHERE code = 'WALK-IN'"));
    await app.json('/pos/sale', {
      customer_id: walkIn, warehouse_id: wh, discount_total: 0, notes: '',
      lines: [{ item_id: tea.id, qty: 2, unit_price: 12.5 }], payments: [{ method: 'cash', amount: 25, account_id: till }],
    });
  });
  after(() => app?.close());

  it('asks first, shows that it works, and reports what it re-posted', async () => {
    const { page } = app;
    const before = sql('SELECT group_concat(id) FROM gl_entry');
    await page.goto(`${app.url}/reports/gl`);

    // Cancelling the dialog posts nothing.
    await page.click('#gl-rebuild-open');
    await page.waitForSelector('#gl-rebuild-modal.show');
    const dialog = squash(await page.textContent('#gl-rebuild-modal'));
    assert.ok(dialog.includes('Rebuild the ledger now?'), dialog);
    assert.ok(dialog.includes('If the rebuilt ledger does not reconcile, nothing is saved.'), dialog);
    await page.click('#gl-rebuild-modal button[data-bs-dismiss="modal"].btn-outline-secondary');
    await page.waitForSelector('#gl-rebuild-modal', { state: 'hidden' });
    assert.equal(sql('SELECT group_concat(id) FROM gl_entry'), before);
    assert.equal(sql("SELECT COUNT(*) FROM audit WHERE action = 'gl_rebuild'"), '0');

    // Confirmed: the server's answer is held back a moment, so the busy state shows.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/reports/gl/rebuild', async (route) => { await held; await route.continue(); });
    await page.click('#gl-rebuild-open');
    await page.waitForSelector('#gl-rebuild-modal.show');
    await page.click('#gl-rebuild-go');
    await page.waitForSelector('#gl-rebuild-busy:not([hidden])');
    assert.ok(await page.isDisabled('#gl-rebuild-go'), 'the button waits for the answer');
    assert.equal(await page.getAttribute('#gl-rebuild-form', 'aria-busy'), 'true');
    await shot(page, 'ledger-rebuild-busy.png');
    await Promise.all([page.waitForURL(/\/reports\/gl\?rebuilt=1_1_0_\d+$/), release()]);
    await page.unroute('**/reports/gl/rebuild');

    const rows = sql('SELECT COUNT(*) FROM gl_entry');
    assert.equal(new URL(page.url()).search, `?rebuilt=1_1_0_${rows}`);
    assert.equal(squash(await page.textContent('#gl-rebuilt')),
      `GL rebuilt — 1 sales, 1 purchases, 0 payments → ${rows} rows.`);
    assert.notEqual(sql('SELECT group_concat(id) FROM gl_entry'), before, 'the rows were written again');
    assert.equal(sql("SELECT COUNT(*) FROM audit WHERE action = 'gl_rebuild'"), '1');
    await shot(page, 'ledger-rebuilt.png');
  });

  it('shows a refusal on the page and keeps the ledger', async () => {
    const { page } = app;
    // The till's movement of the sale altered by hand: the cash subledger no longer matches 1000.
    sql('UPDATE cash_move SET amount_tmt = amount_tmt - 5 WHERE id = (SELECT MAX(id) FROM cash_move)');
    const before = sql('SELECT group_concat(id) FROM gl_entry');
    await page.goto(`${app.url}/reports/gl`);
    await page.click('#gl-rebuild-open');
    await page.waitForSelector('#gl-rebuild-modal.show');
    await page.click('#gl-rebuild-go');
    await page.waitForSelector('#form-error');
    const text = squash(await page.textContent('#form-error'));
    assert.match(text, /^Rebuild rejected — control accounts don't match subledgers: Cash \(1000\) subledger [\d,.]+ vs GL [\d,.]+ \(Δ-5\.00\)$/);
    await page.waitForSelector('#gl-rebuild-modal', { state: 'hidden' });
    assert.ok(new URL(page.url()).pathname.endsWith('/reports/gl'));
    assert.equal(sql('SELECT group_concat(id) FROM gl_entry'), before);
    await shot(page, 'ledger-rebuild-refused.png');
    sql('UPDATE cash_move SET amount_tmt = amount_tmt + 5 WHERE id = (SELECT MAX(id) FROM cash_move)');
  });
});
