// Reports in the browser: the hub leads to each report, the sales register and the aged inventory
// draw their charts next to the same figures in a table, and the pages read in all three languages.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startApp } from './harness.mjs';

describe('reports', { timeout: 300_000 }, () => {
  let app;
  let page;
  before(async () => {
    app = await startApp({ lang: 'en' });
    page = app.page;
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
    const customer = await app.json('/api/parties/create', { type: 'C', name: 'Aýna Myradowa' });
    const sold = await app.json('/pos/sale', {
      customer_id: customer.id,
      warehouse_id: wh, discount_total: 0, notes: '',
      lines: [{ item_id: tea.id, qty: 2, unit_price: 12.5 }],
      payments: [{ method: 'cash', amount: 25, account_id: till }],
    });
    assert.ok(sold.sale_id > 0);
  });
  after(() => app?.close());

  it('the hub leads to the sales register, whose chart shows the day beside its table', async () => {
    await page.goto(`${app.url}/reports`);
    await Promise.all([page.waitForURL('**/reports/sales?**'), page.click('#rep-hub a[href^="/reports/sales"]')]);
    await page.waitForSelector('#sr-chart[data-drawn="true"]');
    const drawn = await page.evaluate(() => {
      const chart = window.Chart.getChart(document.getElementById('sr-chart'));
      return { labels: chart.data.labels, values: chart.data.datasets[0].data };
    });
    assert.equal(drawn.labels.length, 1);
    assert.deepEqual(drawn.values, [25]);
    assert.equal(await page.locator('#sr-rev').innerText(), '25.00');
    assert.match(await page.locator('#sr-days tbody').innerText(), /25\.00/);
  });

  it('the aged inventory draws the value of each age band', async () => {
    await page.goto(`${app.url}/reports/aged-inventory`);
    await page.waitForSelector('#agi-chart[data-drawn="true"]');
    const values = await page.evaluate(() => window.Chart.getChart(document.getElementById('agi-chart')).data.datasets[0].data);
    assert.deepEqual(values, [64, 0, 0, 0, 0]);  // 8 kg left at 8.00, received today
    assert.equal(await page.locator('#agi-buckets tr[data-bucket="0_30"] td.font-monospace').innerText(), '64.00');
  });

  it('every report reads in Turkmen, Russian and English', async () => {
    const titles = {
      tk: ['Satuw žurnaly', 'Köne galyndylar', 'Baş kitap', 'Hereketler žurnaly'],
      ru: ['Журнал продаж', 'Залежалые запасы', 'Главная книга', 'Журнал действий'],
      en: ['Sales register', 'Aged inventory', 'General ledger', 'Activity log'],
    };
    const paths = ['/reports/sales', '/reports/aged-inventory', '/reports/gl', '/audit'];
    for (const [lang, expected] of Object.entries(titles)) {
      const res = await page.request.post(`${app.url}/settings/lang`, { form: { lang }, maxRedirects: 0 });
      assert.ok(res.status() < 400);
      for (const [i, path] of paths.entries()) {
        const resp = await page.goto(`${app.url}${path}`);
        assert.ok(resp.ok(), `${lang} ${path}`);
        assert.equal((await page.locator('h1').innerText()).trim(), expected[i], `${lang} ${path}`);
      }
      for (const path of ['/reports', '/reports/stock', '/reports/profitability', '/reports/expenses']) {
        const resp = await page.goto(`${app.url}${path}`);
        assert.ok(resp.ok(), `${lang} ${path}`);
      }
    }
  });
});
