// A page rendered through the layout loads with its styles, and the language switch changes the page language.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

describe('page frame', { timeout: 120_000 }, () => {
  let app;
  before(async () => { app = await startApp({ setup: false }); });
  after(() => app?.close());

  it('styles the error page and switches its language', async () => {
    const { page } = app;
    const failed = [];
    page.on('response', (r) => { if (r.url().includes('/static/') && r.status() !== 200) failed.push(r.url()); });
    const resp = await page.goto(`${app.url}/no-such-page`);
    assert(resp.status() === 404, `status ${resp.status()}`);
    assert((await page.textContent('.qb-error-code')).trim() === '404', 'error code shown');
    // Bootstrap applied: the primary button is not the browser's default grey.
    const bg = await page.$eval('.btn-primary', (el) => getComputedStyle(el).backgroundColor);
    assert(bg !== 'rgba(0, 0, 0, 0)' && bg !== 'rgb(239, 239, 239)', `button styled (${bg})`);
    assert(failed.length === 0, `static assets failed: ${failed.join(', ')}`);
    await shot(page, 'error-page-tk.png', { fullPage: false });

    await page.click('.qb-lang-switch button[value="ru"]');
    await page.waitForLoadState('load');
    assert((await page.getAttribute('html', 'lang')) === 'ru', 'language switched to ru');
    await shot(page, 'error-page-ru.png', { fullPage: false });
  });
});
