// The company settings page and the dashboard as the owner meets them: the identity saved, a
// logo uploaded and shown in both renditions, the checklist ticking, the trend chart drawn, and
// the dashboard in three languages at desktop and phone width.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const submit = (page, selector) => Promise.all([page.waitForNavigation(), page.click(selector)]);

// A 3 x 2 PNG: red, green, blue over transparent, made here so the test needs no image file.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAYAAACddGYaAAAAFElEQVR4nGP4z8DwHwwZ/gMxEgAAcagF+yLOyeAAAAAASUVORK5CYII=',
  'base64');

const TITLES = {
  tk: { dash: 'Dolandyryş paneli', trend: 'Soňky 14 günüň satuwy' },
  ru: { dash: 'Панель управления', trend: 'Продажи за 14 дней' },
  en: { dash: 'Dashboard', trend: 'Sales, last 14 days' },
};

describe('company settings and dashboard', { timeout: 240_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ lang: 'en' });
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    const today = new Date().toISOString().slice(0, 10);
    await app.page.goto(`${app.url}/pos`);
    const wh = Number(await app.page.locator('#pos-wh').inputValue());
    const walkIn = Number(await app.page.locator('#pos-customer').inputValue());
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today, currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0, notes: '',
      lines: [{ item_id: tea.id, warehouse_id: wh, qty: 10, unit_cost: 5, retail: 9, wholesale: null }],
    });
    const accounts = await (await app.page.request.get(`${app.url}/m/api/accounts`)).json();
    const cash = accounts.accounts.find((a) => a.kind === 'cash');
    await app.json('/pos/sale', {
      customer_id: walkIn, warehouse_id: wh, lines: [{ item_id: tea.id, qty: 2, unit_price: 9 }],
      payments: [{ method: 'cash', amount: 18, account_id: cash.id }],
    });
  });
  after(() => app?.close());

  it('saves the identity, refuses a blank name in place, and takes a logo', async () => {
    const { page } = app;
    assert.equal((await page.goto(`${app.url}/settings/company`)).status(), 200);
    await page.fill('#shop-name', '   ');
    await page.fill('#shop-city', 'Mary');
    await page.evaluate(() => document.getElementById('shop-name').removeAttribute('required'));
    await submit(page, '#company-form button[type=submit]');
    assert.match(squash(await page.textContent('.alert-danger')), /shop_name is required/);
    assert.equal(await page.inputValue('#shop-city'), 'Mary', 'what was typed is kept');

    await page.fill('#shop-name', 'Gül Dükany');
    await submit(page, '#company-form button[type=submit]');
    assert.equal(await page.inputValue('#shop-city'), 'Mary');

    await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: PNG });
    await submit(page, '#logo-form button[type=submit]');
    assert.match(squash(await page.locator('.toast-body').last().textContent()), /Logo uploaded/);
    for (const kind of ['screen', 'print']) {
      const ok = await page.locator(`#logo-preview img[src*="kind=${kind}"]`).evaluate((img) => img.complete && img.naturalWidth === 3);
      assert.ok(ok, `${kind} logo shown`);
    }
    await shot(page, 'company-settings.png', { fullPage: true });
  });

  it('shows the figures, the checklist and the trend in three languages', async () => {
    const { page } = app;
    for (const lang of ['tk', 'ru', 'en']) {
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.goto(`${app.url}/dashboard`);
      await Promise.all([page.waitForLoadState('load'), page.click(`.qb-lang-switch button[value="${lang}"]`)]);
      assert.equal(squash(await page.textContent('h1')).startsWith(TITLES[lang].dash), true, `${lang}: title`);
      assert.equal(squash(await page.textContent('#dash-trend h2')), TITLES[lang].trend);
      await page.waitForSelector('#dash-chart[data-drawn="true"]');
      assert.equal(squash(await page.textContent('#dash-sales-rev')), '18.00');
      assert.equal(await page.getAttribute('#dash-steps [data-step="logo"]', 'data-done'), '1', 'logo step done');
      assert.equal(await page.getAttribute('#dash-steps [data-step="items"]', 'data-done'), '1', 'items step done');
      await shot(page, `dashboard-${lang}.png`);
      await page.setViewportSize({ width: 390, height: 844 });
      await page.reload();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 1, `${lang}: nothing wider than the phone (${overflow}px)`);
      await shot(page, `dashboard-${lang}-phone.png`, { fullPage: true });
    }
    await page.setViewportSize({ width: 1366, height: 768 });
  });

  it('hides the checklist for good once dismissed', async () => {
    const { page } = app;
    await page.goto(`${app.url}/dashboard`);
    await submit(page, '#dash-onboarding-dismiss');
    assert.equal(await page.locator('#dash-onboarding').count(), 0);
    await page.reload();
    assert.equal(await page.locator('#dash-onboarding').count(), 0);
  });
});
