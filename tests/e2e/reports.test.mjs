// The report pages as the owner reads them, in Turkmen, Russian and English: a sale on account and a
// cash sale make the profit and loss, the aged receivables and the collections list; the statement
// opens from collections and prints.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();

// The texts each page shows in each language (the English ones are the product's own words).
const TEXTS = {
  tk: { pl: 'Peýda we zyýan', ar: 'Algylar möhletler boýunça', collections: 'Bergi ýygnamak', statement: 'Hasap göçürmesi', net: 'Arassa peýda', opening: 'Başlangyç galyndy' },
  ru: { pl: 'Прибыли и убытки', ar: 'Дебиторская задолженность по срокам', collections: 'Сбор долгов', statement: 'Выписка по счёту', net: 'Чистая прибыль', opening: 'Начальный баланс' },
  en: { pl: 'Profit and loss', ar: 'Aged receivables', collections: 'Collections', statement: 'Account statement', net: 'Net profit', opening: 'Opening balance' },
};

describe('reports', { timeout: 240_000 }, () => {
  let app;
  let customer;
  before(async () => {
    app = await startApp({ currency: 'TMT' });
    const { page } = app;
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    customer = await app.json('/api/parties/create', { type: 'C', name: 'Aýna Myradowa', phone: '+993 65 111111' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    const till = Number(await page.locator('.pos-tender-account option[data-kind="cash"]').first().getAttribute('value'));
    const today = new Date().toISOString().slice(0, 10);
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0,
      notes: '', lines: [{ item_id: tea.id, warehouse_id: wh, qty: 10, unit_cost: 8, retail: 12.5, wholesale: null }],
    });
    // 3 kg on account (37.50) and 2 kg in cash (25.00): revenue 62.50, cost 40.00.
    await app.json('/pos/sale', {
      customer_id: customer.id, warehouse_id: wh, discount_total: 0, notes: '',
      lines: [{ item_id: tea.id, qty: 3, unit_price: 12.5 }], payments: [{ method: 'credit', amount: 0 }],
    });
    await app.json('/pos/sale', {
      customer_id: customer.id, warehouse_id: wh, discount_total: 0, notes: '',
      lines: [{ item_id: tea.id, qty: 2, unit_price: 12.5 }], payments: [{ method: 'cash', amount: 25, account_id: till }],
    });
  });
  after(() => app?.close());

  for (const lang of ['tk', 'ru', 'en']) {
    it(`shows the reports in ${lang}`, async () => {
      const { page } = app;
      const words = TEXTS[lang];
      await page.goto(`${app.url}/dashboard`);
      await Promise.all([page.waitForLoadState('load'), page.click(`.qb-lang-switch button[value="${lang}"]`)]);

      // The reports menu offers the four pages.
      await page.click('.qb-sections .dropdown-toggle:has(.bi-graph-up)');
      for (const href of ['/reports/pl', '/reports/aged', '/reports/aged?kind=AP', '/reports/collections']) {
        assert.ok(await page.isVisible(`.qb-sections a.dropdown-item[href="${href}"]`), `${lang}: menu has ${href}`);
      }
      await Promise.all([page.waitForURL('**/reports/pl'), page.click('.qb-sections a.dropdown-item[href="/reports/pl"]')]);
      assert.equal(squash(await page.textContent('h1')), words.pl);
      assert.ok(squash(await page.textContent('#pl-statement tfoot')).includes(words.net));
      assert.equal(squash(await page.textContent('#pl-rev')), '62.50');
      assert.equal(squash(await page.textContent('#pl-cogs')), '−40.00');
      assert.equal(squash(await page.textContent('#pl-net')), '22.50');
      await shot(page, `reports-pl-${lang}.png`);

      await page.goto(`${app.url}/reports/aged`);
      assert.equal(squash(await page.textContent('h1')), words.ar);
      const row = squash(await page.textContent('#aged-list tbody tr'));
      assert.ok(row.includes('Aýna Myradowa') && row.includes('37.50'), `${lang}: aged row ${row}`);

      await page.goto(`${app.url}/reports/collections`);
      assert.ok(squash(await page.textContent('h1')).startsWith(words.collections));
      assert.equal(squash(await page.textContent('#col-grand')), '37.50 TMT');
      await Promise.all([page.waitForURL(/\/statement\?end=/), page.click('#col-list tbody a.btn')]);
      assert.equal(squash(await page.textContent('#statement h1')), words.statement);
      assert.ok(squash(await page.textContent('#stmt-opening')).includes(words.opening));
      assert.ok(squash(await page.textContent('#stmt-closing')).endsWith('37.50'));
      assert.ok(await page.isVisible('#stmt-print'));
      await shot(page, `reports-statement-${lang}.png`);
    });
  }

  it('prints the statement and refuses a date it cannot read, keeping it', async () => {
    const { page } = app;
    await page.evaluate(() => { window.printed = 0; window.print = () => { window.printed += 1; }; });
    await page.click('#stmt-print');
    assert.equal(await page.evaluate(() => window.printed), 1);
    await page.goto(`${app.url}/parties/${customer.id}/statement?start=2025-02-30`);
    assert.equal(squash(await page.textContent('#form-error')), 'start must be a date (YYYY-MM-DD)');
    assert.equal(await page.isVisible('#statement'), false);
  });
});
