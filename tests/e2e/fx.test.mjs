// Exchange rates: a single-currency company adds a second currency, records a dated rate, and
// removes the second currency again while the rate history stays.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

describe('exchange rates', { timeout: 120_000 }, () => {
  let app;
  before(async () => { app = await startApp({ currency: 'TMT', lang: 'en' }); });
  after(() => app?.close());

  it('shows a single-currency company', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/fx`);
    assert(resp.status() === 200, `fx page opens (${resp.status()})`);
    assert((await page.textContent('h1')).trim() === 'Exchange rates', 'page title');
    assert((await page.textContent('#fx-primary')).trim() === 'TMT', 'primary currency shown');
    assert(await page.isVisible('#fx-enable'), 'single currency: the second currency can be added');
    assert((await page.textContent('#fx-rates')).includes('No exchange rates yet.'), 'empty rate table');
    await shot(page, 'fx-single.png');
  });

  it('refuses the primary currency as the second one', async () => {
    const { page } = app;
    await page.fill('#sc-code', 'tmt');
    await page.fill('#sc-rate', '19.5');
    await Promise.all([page.waitForURL('**/fx'), page.click('#fx-enable button[type=submit]')]);
    assert((await page.textContent('.toast.text-bg-danger')).includes('different from the primary currency'), 'refusal flashed');
    assert(await page.isVisible('#fx-enable'), 'still single currency');
  });

  it('adds a second currency and a newer rate that takes over', async () => {
    const { page } = app;
    await page.fill('#sc-code', ' usd ');
    await page.fill('#sc-rate', '19.5');
    await page.fill('#sc-date', '2025-01-01');
    await Promise.all([page.waitForURL('**/fx'), page.click('#fx-enable button[type=submit]')]);
    assert((await page.textContent('.toast')).includes('Second currency added'), 'enable flashed');
    assert((await page.textContent('#fx-secondary')).trim() === 'USD', 'secondary currency shown');
    assert((await page.textContent('#fx-today')).replace(/\s+/g, ' ').includes('1 USD = 19.5 TMT'), "today's rate");

    await page.fill('#fx-date', '2025-02-01');
    await page.fill('#fx-rate', '20');
    await page.fill('#fx-source', 'central bank');
    await Promise.all([page.waitForURL('**/fx'), page.click('#fx-save button[type=submit]')]);
    assert((await page.textContent('.toast')).includes('FX rate saved'), 'save flashed');
    const rows = await page.$$eval('#fx-rates tbody tr', (trs) => trs.map((tr) => tr.innerText.replace(/\s+/g, ' ').trim()));
    assert(rows.length === 2, `two rates listed (${rows.length})`);
    assert(rows[0].startsWith('2025-02-01') && rows[0].includes('20.0') && rows[0].includes('central bank'), `newest first (${rows[0]})`);
    assert(rows[1].startsWith('2025-01-01') && rows[1].includes('19.5'), `older rate kept (${rows[1]})`);
    assert(await page.$eval('#fx-rates tbody tr:first-child', (tr) => tr.classList.contains('table-success')), 'newest rate in force');
    assert((await page.textContent('#fx-today')).replace(/\s+/g, ' ').includes('1 USD = 20.0 TMT'), "today's rate follows");
    await shot(page, 'fx-dual.png');
  });

  it('refuses a date the calendar does not have', async () => {
    const bad = await app.page.request.post(`${app.url}/fx/save`, {
      form: { effective_from: '2025-02-30', currency: 'USD', tmt_per_unit: '21' },
      headers: { Accept: 'application/json' },
    });
    assert(bad.status() === 400, `impossible date refused (${bad.status()})`);
  });

  it('removes the second currency and keeps the rate history', async () => {
    const { page } = app;
    await Promise.all([page.waitForURL('**/fx'), page.click('#fx-disable button[type=submit]')]);
    assert((await page.textContent('.toast')).includes('Second currency removed'), 'disable flashed');
    assert(await page.isVisible('#fx-enable'), 'back to a single currency');
    assert((await page.$$('#fx-rates tbody tr')).length === 2, 'rate history kept');
  });
});
