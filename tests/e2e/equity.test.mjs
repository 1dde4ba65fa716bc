// The owners' money in the browser: a capital injection spread over the shareholders, a dividend,
// the balance sheet that balances and agrees with the ledger, moving the prior-period adjustment
// into retained earnings and back, and both pages in Turkmen, Russian and English.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp } from './harness.mjs';

describe('shareholders and the balance sheet', { timeout: 300_000 }, () => {
  let app;
  let page;
  let till;
  before(async () => {
    app = await startApp({ lang: 'en' });
    page = app.page;
    // No page registers shareholders: they come with the company's records.
    execFileSync('sqlite3', [path.join(app.server.dataDir, 'quobanta.db'),
      "INSERT INTO shareholder(code, name, share_pct, capital_invested, currency) VALUES "
      + "('A', 'Aýna Myradowa', 0.6, 0, 'TMT'), ('B', 'Batyr Orazow', 0.4, 0, 'TMT')"]);
    await page.goto(`${app.url}/shareholders`);
    till = await page.locator('#div-account option[data-method="cash"]').first().getAttribute('value');
  });
  after(() => app?.close());

  it('a capital injection spreads over the shareholders by their shares', async () => {
    await page.goto(`${app.url}/shareholders`);
    await page.selectOption('#cap-account', till);
    await page.fill('#cap-amount', '1000');
    await Promise.all([page.waitForURL('**/shareholders'), page.click('#sh-capital button[type=submit]')]);
    assert.match(await page.locator('.qb-toasts .toast-body').first().innerText(), /Capital injection recorded/);
    const capitals = await page.$$eval('#sh-list tbody tr', (rows) => rows.map((r) => r.cells[3].innerText.trim()));
    assert.deepEqual(capitals, ['600.00', '400.00']);
    assert.equal(await page.locator('#sh-txns tr[data-kind="injection"]').count(), 1);
  });

  it('a dividend leaves the till and shows among the equity transactions', async () => {
    await page.selectOption('#div-holder', 'A');
    await page.selectOption('#div-account', till);
    await page.fill('#div-amount', '200');
    await Promise.all([page.waitForURL('**/shareholders'), page.click('#sh-dividend button[type=submit]')]);
    const row = page.locator('#sh-txns tr[data-kind="dividend"]');
    assert.equal(await row.count(), 1);
    assert.match(await row.innerText(), /Aýna Myradowa \(A\)/);
    assert.match(await row.innerText(), /200\.00/);
    assert.match(await page.locator('#sh-list tr[data-code="A"]').innerText(), /200\.00/);
  });

  it('a dividend larger than the till is refused with the reason, keeping what was typed', async () => {
    await page.selectOption('#div-account', till);
    await page.fill('#div-amount', '5000');
    await page.fill('#div-notes', 'too much');
    await page.click('#sh-dividend button[type=submit]');
    await page.waitForSelector('#form-error');
    assert.match(await page.locator('#form-error').innerText(), /current balance is only 800\.00/);
    assert.equal(await page.inputValue('#div-amount'), '5000');
    assert.equal(await page.inputValue('#div-notes'), 'too much');
  });

  it('the balance sheet balances and agrees with the ledger', async () => {
    await page.goto(`${app.url}/reports/balance-sheet`);
    assert.equal(await page.locator('#bs-cash').innerText(), '800.00');
    assert.equal(await page.locator('#bs-assets').innerText(), '800.00');
    assert.equal(await page.locator('#bs-liab-eq').innerText(), '800.00');
    assert.equal(await page.locator('#bs-capital').innerText(), '1,000.00');
    assert.equal(await page.locator('#bs-retained').innerText(), '-200.00');
    assert.ok(await page.locator('#bs-recon-ok').isVisible());
    assert.equal(await page.locator('#bs-reclassify').count(), 0, 'nothing to move yet');
  });

  it('the prior-period adjustment moves into retained earnings and back', async () => {
    const adjusted = await app.post(`/accounts/${till}/adjust`, { amount_tmt: '150', direction: 'in', reason: 'found in the safe' });
    assert.equal(adjusted.status(), 303);
    await page.goto(`${app.url}/reports/balance-sheet`);
    assert.equal(await page.locator('#bs-opening-adj').innerText(), '150.00');
    await Promise.all([page.waitForURL('**reclassify=ok'), page.click('#bs-reclassify button')]);
    assert.match(await page.locator('#bs-notice').innerText(), /moved into retained earnings/);
    assert.equal(await page.locator('#bs-retained').innerText(), '-50.00');
    assert.equal(await page.locator('#bs-opening-adj').count(), 0);
    assert.match(await page.locator('#bs-reclassified').innerText(), /^150\.00 [A-Z]{3}$/);
    await Promise.all([page.waitForURL('**reclassify=reversed'), page.click('#bs-reverse button')]);
    assert.equal(await page.locator('#bs-opening-adj').innerText(), '150.00');
    assert.equal(await page.locator('#bs-retained').innerText(), '-200.00');
  });

  it('both pages read in Turkmen, Russian and English', async () => {
    const titles = {
      tk: ['Paýdarlar', 'Balans', 'Baş kitap bilen deňeşdirme'],
      ru: ['Акционеры', 'Бухгалтерский баланс', 'Сверка с главной книгой'],
      en: ['Shareholders', 'Balance sheet', 'Reconciliation with the general ledger'],
    };
    for (const [lang, [sh, bs, recon]] of Object.entries(titles)) {
      await app.post('/settings/lang', { lang });
      await page.goto(`${app.url}/shareholders`);
      assert.equal((await page.locator('h1').innerText()).trim(), sh);
      await page.goto(`${app.url}/reports/balance-sheet`);
      assert.equal((await page.locator('h1').innerText()).trim(), bs);
      assert.match(await page.locator('#bs-recon').locator('xpath=../..').innerText(), new RegExp(recon));
    }
    await app.post('/settings/lang', { lang: 'en' });
  });
});
